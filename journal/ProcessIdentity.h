#pragma once
// Who runs an operation, and which process: a run left "em andamento" is still
// going only while the process that started it lives.
#include <string>

// The login name of the user running the program (its uid when it has no name).
std::string LoginDoOperador();

// This process as "PID START", START being its start time in clock ticks since boot:
// a later process that gets the same id has another start time.
std::string ProcessoAtual();

// True while the process named by ProcessoAtual's text still runs on this machine.
bool ProcessoVivo(const std::string& processo);
