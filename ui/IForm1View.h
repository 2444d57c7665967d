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
};
