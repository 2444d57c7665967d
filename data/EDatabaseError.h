#pragma once
#include <stdexcept>
#include <string>

// A failure of the database session, a statement or a dataset. Errors a dataset raises
// itself carry its component name, ": " and the text.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& text, bool lostConnection = false)
      : std::runtime_error(text), LostConnection(lostConnection) {}

  // The failure means the connection to the server is gone.
  bool LostConnection = false;

  static EDatabaseError For(const std::string& component, const std::string& text) {
    return EDatabaseError(component.empty() ? text : component + ": " + text);
  }
};
