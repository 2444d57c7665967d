#pragma once
// Whether the window can be shown at all: a program started without a display says
// so in one line and ends with status 2, instead of the toolkit aborting.
#include <functional>
#include <optional>
#include <string>

inline constexpr int SaidaSemTela = 2;

// The one-line reason why no display can be reached from `ambiente` (a getenv), or
// nothing when a display (or a platform chosen in QT_QPA_PLATFORM) is there to try.
std::optional<std::string> MotivoSemTela(const std::function<const char*(const char*)>& ambiente);

// While it lives, a display that the toolkit fails to open ends the process with the
// one-line message and status 2; the toolkit's own messages about it stay unsaid.
class TGuardaDaTela {
 public:
  TGuardaDaTela();
  ~TGuardaDaTela();
  TGuardaDaTela(const TGuardaDaTela&) = delete;
  TGuardaDaTela& operator=(const TGuardaDaTela&) = delete;
};
