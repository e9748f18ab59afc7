#pragma once

#include <QWidget>

class QFont;
class QLineEdit;
class QVBoxLayout;

namespace kavlen::app {

struct FontSpec {
  const char *family;
  int point_size;
  bool bold;
};

QFont make_font(const FontSpec &spec);

// Where a widget stands on its line of a column: at the left edge, centred, or across the width.
enum class Anchor { west, centre, fill };

// Space around a widget on a column: `x` on the left and the right, `before` above, `after`
// below. Paddings of neighbouring widgets add up.
struct Padding {
  int x = 0;
  int before = 0;
  int after = 0;
};

// Adds widget to the column on a line of its own, at its natural height.
void pack(QVBoxLayout *column, QWidget *widget, Anchor anchor, Padding padding = {});

// A column with no margins and no spacing: widgets touch unless a padding separates them.
QVBoxLayout *new_column(QWidget *parent);

// Makes the entry exactly `chars` digit widths wide (plus its frame).
void set_width_in_chars(QLineEdit *entry, int chars);

// Sets the colour of a label's text.
void set_text_colour(QWidget *widget, int red, int green, int blue);

// Holds one content widget at the area's width and at least at the content's natural height:
// what does not fit is cut off at the foot, never squeezed together or scrolled. The area asks
// for the content's natural size but needs no minimum, so the window stays free to shrink.
class ClipArea : public QWidget {
public:
  explicit ClipArea(QWidget *parent = nullptr);
  QWidget *content() const { return content_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void place_content();
  QWidget *content_;
};

} // namespace kavlen::app
