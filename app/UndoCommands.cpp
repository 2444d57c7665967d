/*
 * Renders the undo journal as text for the command line. ListaExecucoes prints the journal's path,
 * then each run's header, description and counts, in the order Runs returns them. DesfazExecucao
 * calls Desfazer with the operator's login and prints RelatorioDoDesfazer, which groups the run's
 * lines by what the undo did to them. It returns DesfeitaEmParte when rows changed after the run
 * were left as they are. Nouns follow the run's operation: components for a correction, orders for
 * a re-dating.
 */
#include "UndoCommands.h"

#include <sstream>
#include <vector>

#include "ProcessIdentity.h"
#include "Undo.h"
#include "UndoJournal.h"

namespace {
// A count with its noun: the journal's lines are components (a correction) or
// orders (a re-dating); both nouns are masculine in Portuguese.
std::string Quantos(int n, const std::string& singular, const std::string& plural) {
  // For example, Quantos(1, ...) gives "1 componente", and 3 gives "3 pedidos".
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The suffix also follows `n`. For a correction with n = 2 and the plural "restaurados", the
// result is "2 componentes restaurados".
std::string Linhas(const TRun& run, int n, const std::string& singular = {}, const std::string& plural = {}) {
  const bool corrige = run.info.operacao == TOperacao::Corrigir;
  const std::string sufixo = n == 1 ? singular : plural;
  return Quantos(n, corrige ? "componente" : "pedido", corrige ? "componentes" : "pedidos") +
         (sufixo.empty() ? "" : " " + sufixo);
}

// Joins the non-empty parts with ", ".
std::string Junta(const std::vector<std::string>& partes) {
  std::string texto;
  for (const std::string& p : partes)
    if (!p.empty()) texto += (texto.empty() ? "" : ", ") + p;
  return texto;
}

std::string Se(int n, const std::string& singular, const std::string& plural) {
  // A count of zero gives an empty part, which Junta then drops.
  return n > 0 ? Quantos(n, singular, plural) : std::string();
}

// A null value prints as unquoted nulo, which keeps it apart from an empty value, printed as "".
std::string Valor(const TValue& v) { return v ? "\"" + *v + "\"" : "nulo"; }

std::string Valores(TOperacao operacao, const std::array<TValue, 2>& v) {
  const bool corrige = operacao == TOperacao::Corrigir;
  // Index 0 is LOTE for a correction and DATAPEDIDO for a re-dating. Index 1 is FORNECEDOR or
  // DATA_CONF_ENTREGA.
  return std::string(corrige ? "LOTE " : "DATAPEDIDO ") + Valor(v[0]) + (corrige ? ", FORNECEDOR " : ", DATA_CONF_ENTREGA ") +
         Valor(v[1]);
}

std::string Chave(const TRowKey& chave) {
  std::string texto = "pedido " + chave.estacao + "." + std::to_string(chave.npedido);
  // Only a key with a formula number gets the formula and component part; an order's key reads
  // just "pedido station.number".
  if (chave.nformula) texto += ", fórmula " + std::to_string(*chave.nformula) + ", " + chave.componente.value_or("(sem componente)");
  return texto;
}

// A run still "em andamento" whose process is gone was cut short.
std::string Situacao(const TRun& run) {
  // ProcessoVivo is asked only about runs still marked in progress.
  if (run.resultado == EmAndamento && !ProcessoVivo(run.processo)) return "interrompida";
  if (run.resultado == Falhou && !run.erro.empty()) return std::string(Falhou) + ": " + run.erro;
  return run.resultado;
}

void Lista(std::ostream& out, const std::string& titulo, const std::vector<std::string>& itens) {
  if (itens.empty()) return;
  out << "  " << titulo << ":\n";
  for (const std::string& item : itens) out << "    " << item << "\n";
}
}  // namespace

std::string CabecalhoDaExecucao(const TRun& run) {
  return "Execução " + std::to_string(run.id) + "  " + run.momento + "  " + NomeDaOperacao(run.info.operacao) +
         "  por " + run.info.operador + "  " + Situacao(run);
}

std::string DescricaoDaExecucao(const TRun& run) {
  std::string texto = "matéria prima \"" + run.info.materia + "\", período " + run.info.de + " a " + run.info.ate;
  if (run.info.operacao == TOperacao::Corrigir)
    return texto + ", lote \"" + run.info.novoLote + "\", fornecedor \"" + run.info.novoFornecedor + "\"";
  return texto + ", nova data " + run.info.novaData;
}

std::string ContagemDaExecucao(const TRun& run) {
  const TRunCounts& c = run.contagem;
  // With nothing counted, the line reads "nada alterado" and lists no parts.
  std::string texto = c.Total() == 0 ? "nada alterado"
                                     : Linhas(run, c.Total()) + ": " +
                                           Junta({Se(c.gravadas, "gravado", "gravados"),
                                                  Se(c.salvas, "só com a data guardada", "só com a data guardada"),
                                                  Se(c.pendentes, "não confirmado", "não confirmados"),
                                                  Se(c.recusadas, "recusado", "recusados")});
  // The undo part appears only for a run with an undo date. Any row changed after the run makes it
  // "desfeita em parte".
  if (!run.desfeitaEm.empty()) {
    texto += std::string("; ") + (c.alteradasDepois > 0 ? "desfeita em parte" : "desfeita") + " em " + run.desfeitaEm +
             " por " + run.desfeitaPor + ": " +
             Junta({Se(c.restauradas, "restaurado", "restaurados"),
                    Se(c.nadaARestaurar, "sem nada a restaurar", "sem nada a restaurar"),
                    Se(c.alteradasDepois, "alterado depois, deixado como está", "alterados depois, deixados como estão")});
  }
  return texto;
}

int ListaExecucoes(TUndoJournal& diario, std::ostream& out) {
  const std::vector<TRun> runs = diario.Runs();
  out << "Diário: " << diario.Path() << "\n";
  if (runs.empty()) out << "Nenhuma execução registrada.\n";
  for (const TRun& run : runs)
    out << CabecalhoDaExecucao(run) << "\n  " << DescricaoDaExecucao(run) << "\n  " << ContagemDaExecucao(run) << "\n";
  return 0;
}

std::string RelatorioDoDesfazer(const TUndoResult& result) {
  const TRun& run = result.execucao;
  const TOperacao operacao = run.info.operacao;
  std::ostringstream out;
  out << "Execução " << run.id << " (" << NomeDaOperacao(operacao) << ", " << DescricaoDaExecucao(run) << "):\n";
  std::vector<std::string> restauradas, nada, alteradas;
  // Each line goes into one of three lists by its mark. Any mark other than Restaurada and
  // NadaARestaurar falls into the changed-after list.
  for (const TUndoLine& l : result.linhas) {
    const std::string chave = Chave(l.linha.chave);
    if (l.marca == TUndoMark::Restaurada) {
      restauradas.push_back(chave + ": " + Valores(operacao, l.linha.antes));
    } else if (l.marca == TUndoMark::NadaARestaurar) {
      // A pending row had never been written by the run; any other state means the row already
      // holds its earlier values.
      nada.push_back(chave + (l.linha.estado == TRowState::Pendente ? ": a execução não chegou a gravá-lo"
                                                                    : ": já tem os valores de antes"));
    } else if (!l.atual) {
      alteradas.push_back(chave + ": não existe mais");
    } else {
      std::string item = chave + ": tem " + Valores(operacao, *l.atual) + "; a execução gravou " +
                         Valores(operacao, l.linha.novo);
      // When a later run wrote the row, the item names that run, whose undo must come first.
      if (l.execucaoPosterior)
        item += " (gravado depois pela execução " + std::to_string(*l.execucaoPosterior) + ": desfaça-a antes)";
      alteradas.push_back(item);
    }
  }
  const auto n = [](const std::vector<std::string>& v) { return static_cast<int>(v.size()); };
  // Lista prints nothing for an empty group, so only groups with rows get a heading.
  Lista(out, Linhas(run, n(restauradas), "restaurado com os valores de antes", "restaurados com os valores de antes"),
        restauradas);
  Lista(out, Linhas(run, n(nada), "sem nada a restaurar", "sem nada a restaurar"), nada);
  Lista(out,
        Linhas(run, n(alteradas), "alterado depois da execução, deixado como está",
               "alterados depois da execução, deixados como estão"),
        alteradas);
  if (result.jaDesfeitas > 0)
    out << "  " << Linhas(run, result.jaDesfeitas, "já desfeito antes", "já desfeitos antes") << "\n";
  if (run.contagem.recusadas > 0)
    out << "  "
        << Linhas(run, run.contagem.recusadas, "recusado pelo servidor na execução: nada a restaurar",
                  "recusados pelo servidor na execução: nada a restaurar")
        << "\n";
  // Printed only when every group is empty and nothing was already undone or refused.
  if (result.linhas.empty() && result.jaDesfeitas == 0 && run.contagem.recusadas == 0)
    out << "  a execução não alterou nada\n";
  return out.str();
}

int DesfazExecucao(TUndoJournal& diario, TSQLConnection& conexao, std::int64_t execucao, std::ostream& out,
                   std::ostream& err) {
  try {
    const TUndoResult result = Desfazer(diario, conexao, execucao, LoginDoOperador());
    out << RelatorioDoDesfazer(result);
    // Any line left changed after the run makes the exit code DesfeitaEmParte instead of 0.
    return result.Count(TUndoMark::AlteradaDepois) > 0 ? DesfeitaEmParte : 0;
  } catch (const std::exception& e) {
    // A failure of the undo is reported here and returns 1 to RunWithJournal.
    err << e.what() << "\n";
    return 1;
  }
}
