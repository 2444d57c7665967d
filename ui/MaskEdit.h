#pragma once
// A masked date box: 99/99/00 with "_" for empty places. Esc undoes the edits made
// since the box was entered; leaving a changed box with a required digit missing
// raises EDBEditError and keeps the focus in the box.
#include <QLineEdit>

#include "DateBox.h"

class TMaskEdit : public QLineEdit {
 public:
  explicit TMaskEdit(QWidget* parent = nullptr);

  // The text as the program reads it: slashes included, empty places as blanks.
  std::string BoxText() const;
  void SetBoxText(const std::string& text);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TypeBlank();

  TDateBoxEdit edit_;
  bool refocusing_ = false;
};
