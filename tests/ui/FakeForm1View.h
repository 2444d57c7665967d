#pragma once
// The window's controls as plain state, for driving TForm1 without a display. Focus
// moves run Edit2Exit like the real window does.
#include <map>
#include <string>

#include "IForm1View.h"
#include "Unit1.h"

class FakeForm1View : public IForm1View {
 public:
  FakeForm1View() : logic(*this) {
    for (const TControlSpec& s : Form1Controls()) {
      texts_[s.id] = s.text;
      visible_[s.id] = s.visible;
      bounds_[s.id] = s.bounds;
    }
  }

  std::string Text(TControl c) const override { return texts_.at(c); }
  void SetText(TControl c, const std::string& text) override { texts_[c] = text; }
  bool Visible(TControl c) const override { return visible_.at(c); }
  void SetVisible(TControl c, bool v) override { visible_[c] = v; }
  void SetBounds(TControl c, const TRect& b) override { bounds_[c] = b; }
  TRect Bounds(TControl c) const { return bounds_.at(c); }
  void SetFocus(TControl c) override {
    if (c == focus_) return;
    const TControl previous = focus_;
    focus_ = c;
    if (previous == TControl::Edit2) logic.Edit2Exit();
  }
  TControl Focused() const override { return focus_; }
  void SetSize(int w, int h) override { size = {0, 0, w, h}; }
  void Close() override { closed = true; }

  // Presses a key in the focused control through its handler; true when swallowed.
  bool Press(char key) {
    char k = key;
    return logic.KeyPress(focus_, k);
  }
  // Types `text` into the focused control, replacing what it held.
  void Type(const std::string& text) { texts_[focus_] = text; }

  TForm1 logic;
  TRect size;
  bool closed = false;

 private:
  std::map<TControl, std::string> texts_;
  std::map<TControl, bool> visible_;
  std::map<TControl, TRect> bounds_;
  TControl focus_ = TControl::Edit1;
};
