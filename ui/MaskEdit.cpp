#include "MaskEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "TApplication.h"

namespace {
// The date mask in Qt's letters: there '9' requires a digit and '0' only allows one,
// the other way round from the mask as written.
QString QtInputMask(const char* mask) {
  QString qt = QString::fromLatin1(mask);
  for (QChar& c : qt) c = c == u'9' ? u'0' : c == u'0' ? u'9' : c;
  return qt + ";_";
}
}  // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(QtInputMask(DateMask));
  setMaxLength(8);
  SetBoxText(EmptyDateText);
}

std::string TMaskEdit::BoxText() const {
  return displayText().replace(QLatin1Char('_'), QLatin1Char(' ')).toStdString();
}

// Blanks go in as the mask's blank character: Qt would take a blank for no character
// and slide the digits after it into the empty places.
void TMaskEdit::SetBoxText(const std::string& text) {
  setText(QString::fromStdString(text).replace(QLatin1Char(' '), QLatin1Char('_')));
}

namespace {
// Switching windows or opening a popup is neither entering nor leaving the box.
bool WindowLevel(const QFocusEvent* event) {
  return event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
}
}  // namespace

void TMaskEdit::focusInEvent(QFocusEvent* event) {
  // Coming back after a refused exit keeps the edit being made and what Esc restores.
  const bool entering = !refocusing_ && !WindowLevel(event);
  refocusing_ = false;
  QLineEdit::focusInEvent(event);
  if (entering) edit_.Enter(BoxText());
  // A click puts the cursor where it points. Entered from the keyboard or by the
  // program, the text is selected so that typing starts on its first place; so is a
  // box whose cursor still sits after the mask, where nothing can be typed (its window
  // came back).
  if (event->reason() != Qt::MouseFocusReason && (entering || cursorPosition() >= maxLength())) {
    setCursorPosition(0);
    selectAll();
  }
}

void TMaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (WindowLevel(event)) return;
  if (auto error = edit_.ExitError(BoxText())) {
    refocusing_ = true;
    setFocus(Qt::OtherFocusReason);
    TApplication::Guard([&] { throw EDBEditError(*error); });
  }
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && BoxText() != edit_.Undo()) {
    SetBoxText(edit_.Undo());
    selectAll();
    return;
  }
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    TypeBlank();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// Qt's masks take no blank for a digit; the date mask does in its optional places.
// A blank typed there empties the place and moves on, as a digit would; in a required
// place it is refused.
void TMaskEdit::TypeBlank() {
  std::string text = BoxText();
  const int size = static_cast<int>(text.size());
  int at = hasSelectedText() ? selectionStart() : cursorPosition();
  if (hasSelectedText())
    for (int i = at; i < at + static_cast<int>(selectedText().size()) && i < size; ++i)
      if (DateMask[i] != '/') text[i] = ' ';
  auto nextPlace = [&](int i) {
    while (i < size && DateMask[i] == '/') ++i;
    return i;
  };
  at = nextPlace(at);
  if (at >= size || DateMask[at] != '9') return;
  text[at] = ' ';
  SetBoxText(text);
  setCursorPosition(nextPlace(at + 1));
}
