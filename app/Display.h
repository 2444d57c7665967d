#pragma once
// Whether the window can be shown at all: a program started without a display says
// so in one line and ends with status 2, instead of the toolkit aborting.
#include <functional>
#include <optional>
#include <string>

inline constexpr int NoDisplayExitCode = 2;

// The one-line reason why no display can be reached from `environment` (a getenv), or
// nothing when a display (or a platform chosen in QT_QPA_PLATFORM) is there to try.
std::optional<std::string> NoDisplayReason(const std::function<const char*(const char*)>& environment);

// While it lives, a display that the toolkit fails to open ends the process with the
// one-line message and status 2; the toolkit's own messages about it stay unsaid.
class TDisplayGuard {
 public:
  TDisplayGuard();
  ~TDisplayGuard();
  TDisplayGuard(const TDisplayGuard&) = delete;
  TDisplayGuard& operator=(const TDisplayGuard&) = delete;
};
