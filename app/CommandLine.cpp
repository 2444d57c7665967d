/*
 * Turns the program's arguments into a TCommandLine and carries it out without a window.
 * ParseCommandLine validates the options, then RunCommandLine reads the INI file, opens the undo
 * journal and a data module, and hands off to RunWithJournal. RunWithJournal sends --execucoes and
 * --desfazer to the journal commands and sends a correction or re-dating to RunOperation.
 * RunOperation drives a windowless TPlainForm1View by typing into its controls and clicking the
 * same buttons the window has. The globals Diario and DM point at this run's journal and data
 * module only while it lasts. Exit codes are 2 for a bad command line, 1 for a failure or refusal,
 * 0 when done, and whatever the undo returns for --desfazer.
 */
#include "CommandLine.h"

#include <map>

#include "DataSQL.h"
#include "Globals.h"
#include "JournalPath.h"
#include "LeIni.h"
#include "PlainForm1View.h"
#include "UDM.h"
#include "UndoCommands.h"
#include "UndoJournal.h"

// Printed to `out` for --help, and to `err` after the reason of a usage error.
const char* const UsoLinhaDeComando =
    "uso: corrigelotes --corrigir --materia NOME --de DATA --ate DATA --lote LOTE --fornecedor FORNECEDOR\n"
    "     corrigelotes --redatar --materia NOME --de DATA --ate DATA --nova-data DATA\n"
    "     corrigelotes --execucoes\n"
    "     corrigelotes --desfazer EXECUCAO\n"
    "     corrigelotes --help\n"
    "\n"
    "Sem argumentos abre a janela. Com --corrigir grava LOTE e FORNECEDOR em todos os componentes\n"
    "da matéria prima NOME nos pedidos com data entre --de e --ate (inclusive). Com --redatar muda\n"
    "para --nova-data a data desses pedidos, guardando a data anterior em DATA_CONF_ENTREGA.\n"
    "Cada execução fica no diário de desfazer (corrigelotes.journal ao lado de TORVANIS.INI, ou\n"
    "~/.local/share/corrigelotes/ quando essa pasta não aceita escrita) com os valores de antes.\n"
    "Com --execucoes lista as execuções, da mais nova à mais antiga; com --desfazer devolve os\n"
    "valores de antes às linhas da execução EXECUCAO que ainda têm o que ela gravou (as alteradas\n"
    "depois ficam como estão e são listadas).\n"
    "\n"
    "  --materia NOME        matéria prima: tomada como escrita quando existe assim, senão\n"
    "                        capitalizada como na janela; precisa existir exatamente\n"
    "  --fornecedor NOME     nome fantasia de um fornecedor existente, exatamente\n"
    "  --lote LOTE           novo lote (pode ser vazio)\n"
    "  --de, --ate DATA      período, no formato de data curta da estação (ex.: 31/01/24);\n"
    "                        um ano de quatro dígitos vale como escrito (31/01/2024)\n"
    "  --nova-data DATA      nova data dos pedidos\n"
    "\n"
    "O servidor vem de TORVANIS.INI ao lado do programa. Sai com 0 quando conclui, 1 quando falha\n"
    "ou recusa (a mensagem vai para a saída de erro), 2 quando a linha de comando está errada e 3\n"
    "quando um desfazer deixou como estão linhas alteradas depois da execução.\n";

namespace {
using TOperation = TCommandLine::TOperation;

// Each option that takes a value maps to the TCommandLine field it fills, through a pointer to
// member, so the parse loop stores all six the same way.
const std::map<std::string, std::string TCommandLine::*> ValueOptions = {
    {"--materia", &TCommandLine::materia}, {"--de", &TCommandLine::de},
    {"--ate", &TCommandLine::ate},         {"--lote", &TCommandLine::lote},
    {"--fornecedor", &TCommandLine::fornecedor}, {"--nova-data", &TCommandLine::novaData},
};

// Throws for the first name in `nomes` that was not given. It relies on every key in `dados`
// having been set to true, which the parse loop does right after inserting it.
void Require(const std::map<std::string, bool>& dados, std::initializer_list<const char*> nomes) {
  for (const char* nome : nomes)
    if (!dados.count(nome)) throw EUsageError(std::string("falta ") + nome);
}

// Refusals of the command line: what the window would answer with a picker.
class ERefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Types `texto` into `caixa` and presses Enter as the operator would; a picker that
// opens means no exact match, which the command line refuses.
void TypeAndTake(TPlainForm1View& view, TControl caixa, TControl picker, TClientDataSet& lista,
             const std::string& texto, const std::string& recusa) {
  // Enter is what makes the window look the text up. If a picker is still visible afterwards,
  // there was no exact match.
  view.SetFocus(caixa);
  view.Type(texto);
  view.Press(KeyEnter);
  if (view.Visible(picker)) {
    // The refusal quotes what the box holds after Enter, not the argument as given.
    lista.Close();
    throw ERefusal(recusa + ": \"" + view.Text(caixa) + "\"");
  }
}
// True when `nome` is stored exactly so in the list: such a name is taken as typed,
// since capitalising it would miss it ("Coenzima Q10").
bool StoredExactly(TClientDataSet& lista, const std::string& nome) {
  lista.Open();
  // An empty name never counts as stored, so it always goes through TypeAndTake.
  const bool guardado = !nome.empty() && lista.FindKey(nome);
  lista.Close();
  return guardado;
}
}  // namespace

// The window takes no arguments: anything given is a command line, and one that is
// not understood gets the usage instead of a window.
bool IsCommandLine(const std::vector<std::string>& args) { return !args.empty(); }

namespace {
// "--desfazer N": N is the number of a run, a positive whole number.
std::int64_t NumeroDaExecucao(const std::string& texto) {
  // At most 18 digits keeps std::stoll inside the range of int64, so it cannot throw. Signs,
  // spaces and an empty text fail the digit check. Zero, written any way ("0", "000"), is refused:
  // "12" gives 12, while "-3" and "0" give a usage error.
  const bool digitos = !texto.empty() && texto.size() <= 18 && texto.find_first_not_of("0123456789") == std::string::npos;
  if (!digitos || std::stoll(texto) == 0)
    throw EUsageError("--desfazer precisa do número de uma execução (veja --execucoes), não \"" + texto + "\"");
  return std::stoll(texto);
}

// --execucoes and --desfazer stand alone.
TCommandLine ParseJournalCommand(const std::vector<std::string>& args) {
  // Only reached with args[0] being --execucoes or --desfazer, so args is never empty here.
  TCommandLine linha;
  if (args[0] == "--execucoes") {
    if (args.size() != 1) throw EUsageError("--execucoes não leva outros argumentos");
    linha.operation = TOperation::Execucoes;
    return linha;
  }
  if (args.size() < 2) throw EUsageError("--desfazer precisa do número de uma execução (veja --execucoes)");
  if (args.size() > 2) throw EUsageError("--desfazer não leva outros argumentos");
  linha.operation = TOperation::Desfazer;
  linha.execucao = NumeroDaExecucao(args[1]);
  return linha;
}

bool IsJournalCommand(const std::string& a) { return a == "--execucoes" || a == "--desfazer"; }
}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // A journal command counts only as the first argument; found anywhere later, it is refused by
  // the loop below.
  if (!args.empty() && IsJournalCommand(args[0])) return ParseJournalCommand(args);
  TCommandLine linha;
  std::map<std::string, bool> dados;
  bool operacao = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --help returns the default line, whose operation is Ajuda, even after other options. Any bad
    // argument before it has already thrown, so "--corrigir -h" prints the help but "--x -h" is a
    // usage error.
    if (a == "--help" || a == "-h") return TCommandLine{};
    if (a == "--corrigir" || a == "--redatar") {
      if (operacao) throw EUsageError("escolha só uma operação: --corrigir ou --redatar");
      linha.operation = a == "--corrigir" ? TOperation::Corrigir : TOperation::Redatar;
      operacao = true;
    } else if (IsJournalCommand(a)) {
      throw EUsageError(a + " não se junta a outros argumentos");
    } else if (auto v = ValueOptions.find(a); v != ValueOptions.end()) {
      if (i + 1 >= args.size()) throw EUsageError(a + " precisa de um valor");
      // On first use, dados[a] inserts false, so only a second occurrence of the same option trips
      // this.
      if (dados[a]) throw EUsageError(a + " repetido");
      // The next argument is taken as the value whatever it looks like. It may be empty, and
      // "--lote --de" sets lote to "--de".
      linha.*(v->second) = args[++i];
      dados[a] = true;
    } else {
      throw EUsageError("argumento desconhecido: " + a);
    }
  }
  // The operation is checked before the options it needs, so a line with neither gets this message
  // rather than a missing-option one.
  if (!operacao) throw EUsageError("escolha a operação: --corrigir, --redatar, --execucoes ou --desfazer");
  Require(dados, {"--materia", "--de", "--ate"});
  // A correction needs the lot and supplier and forbids --nova-data; a re-dating needs --nova-data
  // and forbids the lot and supplier.
  if (linha.operation == TOperation::Corrigir) {
    Require(dados, {"--lote", "--fornecedor"});
    if (dados.count("--nova-data")) throw EUsageError("--nova-data é só para --redatar");
  } else {
    Require(dados, {"--nova-data"});
    if (dados.count("--lote") || dados.count("--fornecedor"))
      throw EUsageError("--lote e --fornecedor são só para --corrigir");
  }
  return linha;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TCommandLine linha;
  try {
    linha = ParseCommandLine(args);
  } catch (const EUsageError& e) {
    // The reason goes first, then the full usage, both to `err`.
    err << "corrigelotes: " << e.what() << "\n" << UsoLinhaDeComando;
    return 2;
  }
  if (linha.operation == TOperation::Ajuda) {
    out << UsoLinhaDeComando;
    return 0;
  }
  // Set before anything reads a date, so --de, --ate and --nova-data follow the station's short
  // date format.
  FormatSettings = TFormatSettings::FromLocale();
  try {
    // Without its INI file the program has no server; here that is a failure to report.
    if (!IniFileExists(PastaDoExecutavel() + NomeIni)) {
      err << MensagemIniAusente << "\n";
      return 1;
    }
    LeIni();
    // CaminhoDoDiario needs PastaExe, which LeIni has just set; this line must stay after it.
    TUndoJournal diario(CaminhoDoDiario(PastaExe));
    TDM dm;
    // DM points at the local `dm` only for this block. It is cleared on both the normal and the
    // exception path, before `dm` is gone.
    DM = &dm;
    dm.DataModuleCreate(IPServidor);
    // RunWithJournal catches std::exception itself, so the catch below mostly sees failures of
    // LeIni, the journal or the data module's creation.
    const int code = RunWithJournal(linha, diario, out, err);
    DM = nullptr;
    return code;
  } catch (const std::exception& e) {
    DM = nullptr;
    err << e.what() << "\n";
    return 1;
  }
}

int RunWithJournal(const TCommandLine& linha, TUndoJournal& diario, std::ostream& out, std::ostream& err) {
  // The global Diario is swapped for this call and put back afterwards. The restore comes after
  // the catch, so it also happens when the command threw.
  TUndoJournal* antes = Diario;
  Diario = &diario;
  // Starts at 1 so that a command that throws returns 1.
  int code = 1;
  try {
    if (linha.operation == TOperation::Execucoes) code = ListaExecucoes(diario, out);
    else if (linha.operation == TOperation::Desfazer) code = DesfazExecucao(diario, DM->SQLConnection1, linha.execucao, out, err);
    else code = RunOperation(linha, out, err);
  } catch (const std::exception& e) {
    err << e.what() << "\n";
  }
  Diario = antes;
  return code;
}

int RunOperation(const TCommandLine& linha, std::ostream& out, std::ostream& err) {
  try {
    TPlainForm1View view(&out, true);
    // A name stored exactly so goes into the box as typed. Any other name is typed and taken with
    // Enter, as the window does, so it gets the window's capitalisation. For example, "Coenzima
    // Q10" must not be recapitalised.
    if (StoredExactly(DM->Componentes, linha.materia))
      view.SetText(TControl::Edit1, linha.materia);
    else
      TypeAndTake(view, TControl::Edit1, TControl::Panel1, DM->Componentes, linha.materia, "Matéria prima não encontrada");
    // The dates are put in as text. Nothing here checks them; that is left to the button's logic.
    view.SetText(TControl::DataI, linha.de);
    view.SetText(TControl::DataF, linha.ate);
    if (linha.operation == TOperation::Corrigir) {
      view.SetText(TControl::NovoLote, linha.lote);
      // The supplier is always typed and must match exactly, or TypeAndTake refuses.
      TypeAndTake(view, TControl::Edit2, TControl::Panel2, DM->Forneced, linha.fornecedor, "Fornecedor não encontrado");
      // BitBtn1Click performs the correction; the re-dating below uses BitBtn2Click.
      view.logic.BitBtn1Click();
    } else {
      view.SetText(TControl::NovaData, linha.novaData);
      view.logic.BitBtn2Click();
    }
    // Reaching here only means the click returned without throwing.
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}
