/*
 * Checks a date box's text against DateMask and decides whether leaving the box is refused.
 */
#include "DateBox.h"

#include <cctype>
#include <cstring>

bool DateBoxComplete(const std::string& text) {
  const std::size_t n = std::strlen(DateMask);
  if (text.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
    if (DateMask[i] == '0' && !digit) return false;
    if (DateMask[i] == '9' && !digit && text[i] != ' ') return false;
    if (DateMask[i] == '/' && text[i] != '/') return false;
  }
  return true;
}

std::optional<std::string> TDateBoxEdit::ExitError(const std::string& text) const {
  // An unchanged box may be left even when incomplete, as the empty "  /  /  " is.
  if (text == entered_ || DateBoxComplete(text)) return std::nullopt;
  return std::string(InvalidInputMessage);
}
