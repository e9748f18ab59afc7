#pragma once

class QLabel;
class QLineEdit;

namespace kavlen::app {

// A masked key entry, `chars` characters wide, that its label names to a screen reader. An action
// at its end shows what was typed and hides it again; it starts hidden.
QLineEdit *new_key_field(QLabel *label, int chars);

} // namespace kavlen::app
