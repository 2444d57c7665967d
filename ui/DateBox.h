#pragma once
// The rules of the masked date boxes (mask 99/99/00): two optional digits, '/',
// two optional digits, '/', two required digits; blanks stand for empty places.
#include <optional>
#include <stdexcept>
#include <string>

inline constexpr const char* DateMask = "99/99/00";
inline constexpr const char* EmptyDateText = "  /  /  ";
inline constexpr const char* InvalidInputMessage = "Invalid input value.  Use escape key to abandon changes";

// Raised when a changed date box is left with a required digit missing.
class EDBEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when every required place of the mask holds a digit.
bool DateBoxComplete(const std::string& text);

// Remembers a date box's text when it is entered, for Esc and for the exit check.
class TDateBoxEdit {
 public:
  void Enter(const std::string& text) { entered_ = text; }
  // The text Esc restores.
  const std::string& Undo() const { return entered_; }
  // Leaving with `text`: the refusal message when the box was changed and misses a
  // required digit, else nothing.
  std::optional<std::string> ExitError(const std::string& text) const;

 private:
  std::string entered_ = EmptyDateText;
};
