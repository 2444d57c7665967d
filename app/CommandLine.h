#pragma once
// The program's command-line mode: either bulk operation without a window, through
// the same logic, connection and statements as the window's buttons.
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

struct TCommandLine {
  enum class TOperation { Corrigir, Redatar, Desfazer, Execucoes, Ajuda };
  TOperation operation = TOperation::Ajuda;
  std::string materia, de, ate, lote, fornecedor, novaData;
  std::int64_t execucao = 0;  // the run to undo
};

// A command line that cannot be understood; the text says why.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const char* const UsoLinhaDeComando;

// True when the arguments ask for the command-line mode rather than the window.
bool IsCommandLine(const std::vector<std::string>& args);

TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Runs a parsed operation on the data module DM through the window's logic; progress
// and result texts go to `out`, a failure's or refusal's text to `err`. Returns 0 or 1.
int RunOperation(const TCommandLine& linha, std::ostream& out, std::ostream& err);

class TUndoJournal;

// Runs a parsed command on the data module DM, journalling in (and undoing from)
// `diario`. Returns the exit code as RunCommandLine does.
int RunWithJournal(const TCommandLine& linha, TUndoJournal& diario, std::ostream& out, std::ostream& err);

// Runs the operation; progress and result texts go to `out`, a failure's text to
// `err`. Returns the exit code: 0 done, 1 failed or refused, 2 bad command line, 3 an
// undo that left rows changed since the run as they are.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
