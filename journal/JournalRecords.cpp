/*
 * Turns the journal's enums into the names it stores, and names back into enums. The name tables
 * are indexed by enum value, so their order must follow the enum declarations. An unknown state or
 * mark name throws, while an unknown operation name gives no value.
 */
#include "JournalRecords.h"

#include <stdexcept>

const char* NomeDaOperacao(TOperacao operacao) { return operacao == TOperacao::Corrigir ? "corrigir" : "redatar"; }

std::optional<TOperacao> OperacaoDoNome(const std::string& nome) {
  if (nome == "corrigir") return TOperacao::Corrigir;
  if (nome == "redatar") return TOperacao::Redatar;
  return std::nullopt;
}

namespace {
constexpr const char* Estados[] = {"pendente", "salva", "gravada", "recusada"};
constexpr const char* Marcas[] = {"", "restaurada", "nada a restaurar", "alterada depois"};
}  // namespace

const char* NomeDoEstado(TRowState estado) { return Estados[static_cast<int>(estado)]; }

TRowState EstadoDoNome(const std::string& nome) {
  for (int i = 0; i < 4; ++i)
    if (nome == Estados[i]) return static_cast<TRowState>(i);
  throw std::runtime_error("estado desconhecido no diário: " + nome);
}

const char* NomeDaMarca(TUndoMark marca) { return Marcas[static_cast<int>(marca)]; }

// Nenhuma is reached only through an absent name; a present name must match one of the other three
// marks.
TUndoMark MarcaDoNome(const std::optional<std::string>& nome) {
  if (!nome) return TUndoMark::Nenhuma;
  for (int i = 1; i < 4; ++i)
    if (*nome == Marcas[i]) return static_cast<TUndoMark>(i);
  throw std::runtime_error("marca desconhecida no diário: " + *nome);
}
