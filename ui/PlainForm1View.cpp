/*
 * Keeps each control's text, visibility and bounds in maps seeded from the layout table, and
 * records counters for tests.
 */
#include "PlainForm1View.h"

#include <chrono>
#include <thread>

TPlainForm1View::TPlainForm1View(std::ostream* out, bool sleeps) : logic(*this), out_(out), sleeps_(sleeps) {
  for (const TControlLayout& s : Form1Controls()) {
    texts_[s.id] = s.text;
    visible_[s.id] = s.visible;
    bounds_[s.id] = s.bounds;
  }
}

void TPlainForm1View::SetText(TControl c, const std::string& text) {
  texts_[c] = text;
  if (out_ && (c == TControl::Label11 || c == TControl::Label17)) *out_ << text << '\n' << std::flush;
}

void TPlainForm1View::SetFocus(TControl c) {
  // Refocusing the same control runs no exit handler; Edit2Exit runs after focus_ already names
  // the new control.
  if (c == focus_) return;
  const TControl previous = focus_;
  focus_ = c;
  if (previous == TControl::Edit2) logic.Edit2Exit();
}

void TPlainForm1View::Pause(int milliseconds) {
  // paused adds up every requested wait even when nothing sleeps.
  paused += milliseconds;
  if (sleeps_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TPlainForm1View::Message(const std::string& text) {
  messages.push_back(text);
  if (out_) *out_ << text << '\n' << std::flush;
}

bool TPlainForm1View::Press(char key) {
  char k = key;
  return logic.KeyPress(focus_, k);
}
