#pragma once
// The window's controls as plain state, without a display: the command line runs the
// window's logic over it (printing the progress text and messages), and tests drive
// the logic through it. Focus moves run Edit2Exit like the real window does.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "IForm1View.h"
#include "Unit1.h"

class TPlainForm1View : public IForm1View {
 public:
  // `out` receives the texts of Label11 and Label17 (the run's number) and the messages; `sleeps` makes Pause wait.
  explicit TPlainForm1View(std::ostream* out = nullptr, bool sleeps = false);

  std::string Text(TControl c) const override { return texts_.at(c); }
  void SetText(TControl c, const std::string& text) override;
  bool Visible(TControl c) const override { return visible_.at(c); }
  void SetVisible(TControl c, bool v) override { visible_[c] = v; }
  void SetBounds(TControl c, const TRect& b) override { bounds_[c] = b; }
  void SetFocus(TControl c) override;
  TControl Focused() const override { return focus_; }
  void SetSize(int w, int h) override { size = {0, 0, w, h}; }
  void Close() override { closed = true; }
  void SetProgressMax(int max) override { progressMax = max; }
  void SetProgressPosition(int position) override { progressPosition = position; }
  void Repaint(TControl c) override { ++repaints[c]; }
  void Pause(int milliseconds) override;
  void Message(const std::string& text) override;

  TRect Bounds(TControl c) const { return bounds_.at(c); }
  // Presses a key in the focused control through its handler; true when swallowed.
  bool Press(char key);
  // Types `text` into the focused control, replacing what it held.
  void Type(const std::string& text) { texts_[focus_] = text; }

  TForm1 logic;
  TRect size;
  bool closed = false;
  int progressMax = -1;
  int progressPosition = 0;
  int paused = 0;
  std::map<TControl, int> repaints;
  std::vector<std::string> messages;

 private:
  std::ostream* out_;
  bool sleeps_;
  std::map<TControl, std::string> texts_;
  std::map<TControl, bool> visible_;
  std::map<TControl, TRect> bounds_;
  TControl focus_ = TControl::Edit1;
};
