#pragma once
// What the window's logic asks of the window toolkit.
#include <string>

#include "Controls.h"

class IForm1View {
 public:
  virtual ~IForm1View() = default;

  virtual std::string Text(TControl c) const = 0;  // date boxes read "_" as a blank
  virtual void SetText(TControl c, const std::string& text) = 0;
  virtual bool Visible(TControl c) const = 0;
  virtual void SetVisible(TControl c, bool visible) = 0;
  virtual void SetBounds(TControl c, const TRect& bounds) = 0;
  // Moves the focus; a text box that loses it runs its exit handler (Edit2Exit).
  virtual void SetFocus(TControl c) = 0;
  virtual TControl Focused() const = 0;
  virtual void SetSize(int width, int height) = 0;  // the window's
  virtual void Close() = 0;                          // closing the window ends the program

  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Paints a control (Form1: the whole window) at once, while a handler still runs.
  virtual void Repaint(TControl c) = 0;
  // Waits without handling input, like the operations' pause before their statements.
  virtual void Pause(int milliseconds) = 0;
  // The program's modal message box.
  virtual void Message(const std::string& text) = 0;
};
