#pragma once

#include <QScrollArea>
#include <QWidget>

class QButtonGroup;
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

// Lets Tab stop at the group's checked button only, as it does once the user has moved within
// the group; the toolkit would stop at its first button before that.
void tab_to_checked_button(QButtonGroup *group);

// Sets the colour of a label's text.
void set_text_colour(QWidget *widget, int red, int green, int blue);

// A notebook page that scrolls its content up and down when the window is shorter than the
// content, never sideways: the content is as wide as the page. Tab and Shift+Tab scroll to the
// control they move the focus to; the focus coming back with the window, or a click, never
// scrolls. It asks for its content's whole natural size, so a notebook of such pages asks for
// the size of its tallest page.
class ScrollPage : public QScrollArea {
public:
  explicit ScrollPage(QWidget *content, QWidget *parent = nullptr);
  QSize sizeHint() const override;

  // Scrolls as little as it takes to show `child` of the content, once the content's layout
  // has taken in what changed.
  void show_child(QWidget *child);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

// The notebook and a footer under it. The notebook gets up to its natural height first and the
// footer what is left, so a short window cuts off the footer before the notebook shrinks; extra
// height goes to the notebook, with the footer at the foot.
class NotebookArea : public QWidget {
public:
  explicit NotebookArea(QWidget *notebook, QWidget *parent = nullptr);
  // `padding` is the space above and below the footer.
  void set_footer(QWidget *footer, int padding);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void place();
  QWidget *notebook_;
  QWidget *footer_ = nullptr;
  int footer_padding_ = 0;
};

} // namespace kavlen::app
