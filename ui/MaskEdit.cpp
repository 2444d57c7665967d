#include "MaskEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "TApplication.h"

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(QString(DateMask) + ";_");
  setMaxLength(8);
  SetBoxText(EmptyDateText);
}

std::string TMaskEdit::BoxText() const {
  return displayText().replace(QLatin1Char('_'), QLatin1Char(' ')).toStdString();
}

void TMaskEdit::SetBoxText(const std::string& text) { setText(QString::fromStdString(text)); }

namespace {
// Switching windows or opening a popup is neither entering nor leaving the box.
bool WindowLevel(const QFocusEvent* event) {
  return event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
}
}  // namespace

void TMaskEdit::focusInEvent(QFocusEvent* event) {
  // Coming back after a refused exit keeps the edit being made and what Esc restores.
  if (!refocusing_ && !WindowLevel(event)) edit_.Enter(BoxText());
  refocusing_ = false;
  QLineEdit::focusInEvent(event);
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
  QLineEdit::keyPressEvent(event);
}
