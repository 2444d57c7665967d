#include "Unit1.h"

#include <algorithm>
#include <utility>

#include "Capitaliza.h"
#include "DataSQL.h"
#include "JournalRows.h"
#include "LeIni.h"
#include "ProcessIdentity.h"
#include "UDM.h"
#include "UndoJournal.h"

std::string NomeFornecedor;
std::string NomeMateriaPrima;

inline constexpr const char* ProcedimentoConcluido = "Procedimento concluído";

namespace {
// Every run is journalled before it writes anything; without a journal nothing runs.
TUndoJournal& DiarioDoPrograma() {
  if (!Diario) throw EJournalError("Diário de desfazer não foi aberto: nenhuma alteração foi feita");
  return *Diario;
}

std::string TextoDaFalha(std::exception_ptr falha) {
  try {
    std::rethrow_exception(falha);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "falha desconhecida";
  }
}

// After a write-back: the refused rows stay unwritten, the others are committed.
void MarcaGravadas(std::vector<TJournalRow>& linhas, const std::vector<TUpdateError>& recusas) {
  for (TJournalRow& linha : linhas) {
    const bool recusada = std::any_of(recusas.begin(), recusas.end(),
                                      [&](const TUpdateError& e) { return ChaveRecusada(e) == linha.chave; });
    linha.estado = recusada ? TRowState::Recusada : TRowState::Gravada;
  }
}

// The lines whose key is (or, with `presentes` false, is not) among those of `outras`.
std::vector<TJournalRow> PorChave(std::vector<TJournalRow> linhas, const std::vector<TJournalRow>& outras, bool presentes) {
  std::erase_if(linhas, [&](const TJournalRow& l) {
    const bool achada =
        std::any_of(outras.begin(), outras.end(), [&](const TJournalRow& o) { return o.chave == l.chave; });
    return achada != presentes;
  });
  return linhas;
}
}  // namespace

void TForm1::FormCreate() {
  view_.SetSize(561, 440);
  LeIni();
}

void TForm1::SelectNext() {
  view_.SetFocus(NextInTabOrder(view_.Focused(), [this](TControl c) { return view_.Visible(c); }));
}

// Height, left, top and width are set before the panel is shown.
void TForm1::ShowPanel(TControl panel, const TRect& where) {
  view_.SetBounds(panel, where);
  view_.SetVisible(panel, true);
}

void TForm1::Edit1KeyPress(char& key) {
  if (key == KeyEnter) {
    key = 0;
    view_.SetText(TControl::Edit1, Capitaliza(view_.Text(TControl::Edit1)));
    ProcuraMateriaPrima();
  } else if (key == KeyEscape) {
    view_.Close();
  }
}

void TForm1::ProcuraMateriaPrima() {
  TClientDataSet& componentes = DM->Componentes;
  componentes.Open();
  const std::string nome = view_.Text(TControl::Edit1);
  if (componentes.FindKey(nome)) {
    componentes.Close();
    SelectNext();
    return;
  }
  componentes.FindNearest(nome);
  ShowPanel(TControl::Panel1, Panel1Shown);
  view_.SetFocus(TControl::DBGrid1);
}

void TForm1::DataIKeyPress(char& key) {
  if (key != KeyEnter) return;
  key = 0;
  SelectNext();
}

void TForm1::DataFKeyPress(char& key) { DataIKeyPress(key); }

void TForm1::NovoLoteKeyPress(char& key) { DataIKeyPress(key); }

void TForm1::Edit2KeyPress(char& key) {
  if (key == KeyEscape) {
    SelectNext();
  } else if (key == KeyEnter) {
    key = 0;
    ProcuraFornecedor();
  }
}

void TForm1::Edit2Exit() {
  if (!NomeFornecedor.empty() && NomeFornecedor == view_.Text(TControl::Edit2)) return;
  ProcuraFornecedor();
}

void TForm1::ProcuraFornecedor() {
  TClientDataSet& forneced = DM->Forneced;
  forneced.Open();
  const std::string nome = view_.Text(TControl::Edit2);
  if (!nome.empty() && forneced.FindKey(nome)) {
    NomeFornecedor = CortaCaracteres(forneced.FieldByName("NOMEFANTASIA").AsString(), TamanhoNome);
    view_.SetFocus(TControl::NovaData);
    forneced.Close();
    return;
  }
  forneced.FindNearest(nome);
  ShowPanel(TControl::Panel2, Panel2Shown);
  view_.SetFocus(TControl::DBGrid2);
}

void TForm1::DBGrid1KeyPress(char& key) {
  TClientDataSet& componentes = DM->Componentes;
  if (key == KeyEnter) {
    key = 0;
    view_.SetText(TControl::Edit1, CortaCaracteres(componentes.FieldByName("COMPONENTE").AsString(), TamanhoNome));
    componentes.Close();
    view_.SetFocus(TControl::DataI);
    view_.SetVisible(TControl::Panel1, false);
  } else if (key == KeyEscape) {
    key = 0;
    componentes.Close();
    view_.SetFocus(TControl::Edit1);
    view_.SetVisible(TControl::Panel1, false);
  }
}

void TForm1::DBGrid2KeyPress(char& key) {
  TClientDataSet& forneced = DM->Forneced;
  if (key == KeyEnter) {
    key = 0;
    NomeFornecedor = CortaCaracteres(forneced.FieldByName("NOMEFANTASIA").AsString(), TamanhoNome);
    view_.SetText(TControl::Edit2, NomeFornecedor);
    forneced.Close();
    view_.SetFocus(TControl::BitBtn1);
    view_.SetVisible(TControl::Panel2, false);
  } else if (key == KeyEscape) {
    key = 0;
    NomeFornecedor.clear();
    forneced.Close();
    view_.SetFocus(TControl::Edit2);
    view_.SetVisible(TControl::Panel2, false);
  }
}

// An open picker is left only through Enter or Esc in its grid: a click on an
// operation button then does nothing, and the focus goes back to the grid (pressing
// the button took it away, and leaving Edit2 may have opened the picker just now).
bool TForm1::PickerOpen() {
  for (auto [panel, grid] : {std::pair{TControl::Panel1, TControl::DBGrid1}, std::pair{TControl::Panel2, TControl::DBGrid2}}) {
    if (!view_.Visible(panel)) continue;
    view_.SetFocus(grid);
    return true;
  }
  return false;
}

void TForm1::Label11DblClick() { view_.SetVisible(TControl::Label11, !view_.Visible(TControl::Label11)); }

bool TForm1::KeyPress(TControl c, char& key) {
  switch (c) {
    case TControl::Edit1: Edit1KeyPress(key); break;
    case TControl::DataI:
    case TControl::NovaData: DataIKeyPress(key); break;
    case TControl::DataF: DataFKeyPress(key); break;
    case TControl::NovoLote: NovoLoteKeyPress(key); break;
    case TControl::Edit2: Edit2KeyPress(key); break;
    case TControl::DBGrid1: DBGrid1KeyPress(key); break;
    case TControl::DBGrid2: DBGrid2KeyPress(key); break;
    default: return false;
  }
  return key == 0;
}

void TForm1::BitBtn1Click() {
  if (PickerOpen()) return;
  NomeMateriaPrima = CortaCaracteres(view_.Text(TControl::Edit1), TamanhoNome);
  const std::string inicio = DataSQL(view_.Text(TControl::DataI));
  const std::string fim = DataSQL(view_.Text(TControl::DataF));
  TUndoJournal& diario = DiarioDoPrograma();
  TClientDataSet& pedidos = DM->PEDIDOS;
  DM->SQLDS_Pedidos.CommandText = std::string("Select ") + ColunasPedidos +
                                  " from PEDIDOS where DATAPEDIDO >= '" + inicio + "' and  DATAPEDIDO <= '" + fim + "'";
  pedidos.Open();
  std::int64_t execucao = 0;
  try {
    execucao = diario.BeginRun(InfoDaExecucao(TOperacao::Corrigir));
    view_.SetProgressMax(pedidos.RecordCount());
    view_.SetVisible(TControl::ProgressBar1, true);
    view_.SetVisible(TControl::Label11, true);
    int contador = 0, registros = 0;
    while (!pedidos.Eof()) {
      view_.SetProgressPosition(++contador);
      const std::string estacao = pedidos.FieldByName("ESTACAO").AsString();
      const std::string npedido = pedidos.FieldByName("NPEDIDO").AsString();
      view_.SetText(TControl::Label11, "N. Pedido: " + estacao + "." + npedido +
                                           "            Qde. pedidos alterados: " + std::to_string(registros));
      view_.Repaint(TControl::Label11);
      view_.Repaint(TControl::Form1);
      CorrigeComponentes(estacao, npedido, registros, execucao);
      pedidos.Next();
    }
    view_.SetText(TControl::Label11, std::to_string(registros) + " registros foram alterados");
  } catch (...) {
    // The label keeps the last progress text; the datasets and the bar are put back.
    DM->COMPEDID.Close();
    pedidos.Close();
    view_.SetVisible(TControl::ProgressBar1, false);
    FimDaExecucao(execucao, std::current_exception());
    throw;
  }
  FimDaExecucao(execucao, nullptr);
  view_.SetVisible(TControl::ProgressBar1, false);
  pedidos.Close();
  view_.Message(ProcedimentoConcluido);
}

// Sets batch and supplier on the order's rows of the raw material and writes them back;
// the rows that change are journalled, with their values before, ahead of the write-back.
void TForm1::CorrigeComponentes(const std::string& estacao, const std::string& npedido, int& registros,
                                std::int64_t execucao) {
  TClientDataSet& compedid = DM->COMPEDID;
  DM->SQLDS_Compedid.CommandText = std::string("Select ") + ColunasCompedid + " from COMPEDID where ESTACAO = '" +
                                   QuotedSQL(estacao) + "' and NPEDIDO = " + npedido + " and COMPONENTE = '" +
                                   QuotedSQL(NomeMateriaPrima) + "'";
  compedid.Open();
  compedid.First();
  int doPedido = 0;
  const std::string lote = view_.Text(TControl::NovoLote);
  std::vector<TJournalRow> linhas;
  while (!compedid.Eof()) {
    ++registros;
    ++doPedido;
    TJournalRow linha = LinhaDoComponente(compedid);
    compedid.Edit();
    compedid.FieldByName("FORNECEDOR").SetAsString(NomeFornecedor);
    compedid.FieldByName("LOTE").SetAsString(lote);
    compedid.Post();
    if (ComponenteMuda(compedid, linha)) linhas.push_back(std::move(linha));
    compedid.Next();
  }
  if (doPedido > 0) {
    Diario->RecordRows(execucao, TOperacao::Corrigir, linhas);
    compedid.ApplyUpdates(-1);
    MarcaGravadas(linhas, compedid.UpdateErrors());
    Diario->UpdateStates(TOperacao::Corrigir, linhas);
    compedid.Refresh();
  }
  compedid.Close();
}

void TForm1::BitBtn2Click() {
  if (PickerOpen()) return;
  view_.SetVisible(TControl::Label11, false);
  view_.SetBounds(TControl::Panel3, Panel3Shown);
  view_.SetVisible(TControl::Panel3, true);
  view_.Repaint(TControl::Panel3);
  view_.Repaint(TControl::Form1);
  std::int64_t execucao = 0;
  try {
    view_.Pause(500);
    DiarioDoPrograma();  // no journal, no run
    const std::string materia = QuotedSQL(view_.Text(TControl::Edit1));
    const std::string inicio = DataSQL(view_.Text(TControl::DataI));
    const std::string fim = DataSQL(view_.Text(TControl::DataF));
    // Read before anything runs, so an invalid new date changes nothing.
    const std::string novaData = DataSQL(view_.Text(TControl::NovaData));
    const std::string pedidosDaMateria =
        " where exists(SELECT componente FROM COMPEDID WHERE COMPONENTE = '" + materia +
        "' AND estacao = P.estacao AND npedido = P.npedido) and DataPedido between '" + inicio + "' and '" + fim + "'";
    RedataPedidos(pedidosDaMateria, novaData, execucao);
  } catch (...) {
    DM->SQLConnection1.Rollback();
    view_.SetVisible(TControl::Panel3, false);
    FimDaExecucao(execucao, std::current_exception());
    throw;
  }
  view_.SetVisible(TControl::Panel3, false);
  FimDaExecucao(execucao, nullptr);
  view_.Message(ProcedimentoConcluido);
  view_.Repaint(TControl::Form1);
}

// The saving statement, then the re-dating statement, each committed on its own. The
// orders each will touch are read with its own selection in its own transaction, and
// journalled with their dates before the statement runs.
void TForm1::RedataPedidos(const std::string& condicao, const std::string& novaData, std::int64_t& execucao) {
  TSQLConnection& conexao = DM->SQLConnection1;
  conexao.StartTransaction();
  std::vector<TJournalRow> salvas = PedidosARedatar(conexao, condicao, novaData, true);
  execucao = Diario->BeginRun(InfoDaExecucao(TOperacao::Redatar));
  Diario->RecordRows(execucao, TOperacao::Redatar, salvas);
  conexao.ExecuteDirect("Update PEDIDOS P set DATA_CONF_ENTREGA = DATAPEDIDO" + condicao);
  conexao.Commit();
  for (TJournalRow& linha : salvas) linha.estado = TRowState::Salva;
  Diario->UpdateStates(TOperacao::Redatar, salvas);

  // Both statements select the same orders unless someone changed orders in between;
  // an order only the second one finds is journalled now, its dates as it has them.
  conexao.StartTransaction();
  const std::vector<TJournalRow> redatadas = PedidosARedatar(conexao, condicao, novaData, false);
  std::vector<TJournalRow> novas = PorChave(redatadas, salvas, false);
  Diario->RecordRows(execucao, TOperacao::Redatar, novas);
  conexao.ExecuteDirect("Update PEDIDOS P set DATAPEDIDO = '" + novaData + "'" + condicao);
  conexao.Commit();
  std::vector<TJournalRow> gravadas = PorChave(salvas, redatadas, true);
  gravadas.insert(gravadas.end(), novas.begin(), novas.end());
  for (TJournalRow& linha : gravadas) linha.estado = TRowState::Gravada;
  Diario->UpdateStates(TOperacao::Redatar, gravadas);
}

TRunInfo TForm1::InfoDaExecucao(TOperacao operacao) const {
  TRunInfo info;
  info.operacao = operacao;
  const bool corrige = operacao == TOperacao::Corrigir;
  info.materia = corrige ? NomeMateriaPrima : view_.Text(TControl::Edit1);
  info.de = view_.Text(TControl::DataI);
  info.ate = view_.Text(TControl::DataF);
  if (corrige) {
    info.novoLote = view_.Text(TControl::NovoLote);
    info.novoFornecedor = NomeFornecedor;
  } else {
    info.novaData = view_.Text(TControl::NovaData);
  }
  info.operador = LoginDoOperador();
  info.banco = DM->SQLConnection1.Params.Value("Database");
  return info;
}

// Ends the run in the journal and shows its number. A failure keeps its own text in
// the journal; if even that cannot be written, the operation's failure still goes on.
void TForm1::FimDaExecucao(std::int64_t execucao, std::exception_ptr falha) {
  if (execucao == 0) return;
  if (falha) {
    try {
      Diario->FinishRun(execucao, Falhou, TextoDaFalha(falha));
    } catch (...) {
    }
  } else {
    Diario->FinishRun(execucao, Concluida);
  }
  const std::string n = std::to_string(execucao);
  view_.SetText(TControl::Label17, "Execução " + n + " — desfazer com corrigelotes --desfazer " + n);
}
