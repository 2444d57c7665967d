#include "Unit1.h"

#include <utility>

#include "Capitaliza.h"
#include "DataSQL.h"
#include "LeIni.h"
#include "UDM.h"

std::string NomeFornecedor;
std::string NomeMateriaPrima;

inline constexpr const char* ProcedimentoConcluido = "Procedimento concluído";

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
  TClientDataSet& pedidos = DM->PEDIDOS;
  DM->SQLDS_Pedidos.CommandText = std::string("Select ") + ColunasPedidos +
                                  " from PEDIDOS where DATAPEDIDO >= '" + inicio + "' and  DATAPEDIDO <= '" + fim + "'";
  pedidos.Open();
  try {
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
      CorrigeComponentes(estacao, npedido, registros);
      pedidos.Next();
    }
    view_.SetText(TControl::Label11, std::to_string(registros) + " registros foram alterados");
  } catch (...) {
    // The label keeps the last progress text; the datasets and the bar are put back.
    DM->COMPEDID.Close();
    pedidos.Close();
    view_.SetVisible(TControl::ProgressBar1, false);
    throw;
  }
  view_.SetVisible(TControl::ProgressBar1, false);
  pedidos.Close();
  view_.Message(ProcedimentoConcluido);
}

// Sets batch and supplier on the order's rows of the raw material and writes them back.
void TForm1::CorrigeComponentes(const std::string& estacao, const std::string& npedido, int& registros) {
  TClientDataSet& compedid = DM->COMPEDID;
  DM->SQLDS_Compedid.CommandText = std::string("Select ") + ColunasCompedid + " from COMPEDID where ESTACAO = '" +
                                   QuotedSQL(estacao) + "' and NPEDIDO = " + npedido + " and COMPONENTE = '" +
                                   QuotedSQL(NomeMateriaPrima) + "'";
  compedid.Open();
  compedid.First();
  int doPedido = 0;
  const std::string lote = view_.Text(TControl::NovoLote);
  while (!compedid.Eof()) {
    ++registros;
    ++doPedido;
    compedid.Edit();
    compedid.FieldByName("FORNECEDOR").SetAsString(NomeFornecedor);
    compedid.FieldByName("LOTE").SetAsString(lote);
    compedid.Post();
    compedid.Next();
  }
  if (doPedido > 0) {
    compedid.ApplyUpdates(-1);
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
  try {
    view_.Pause(500);
    const std::string materia = QuotedSQL(view_.Text(TControl::Edit1));
    const std::string inicio = DataSQL(view_.Text(TControl::DataI));
    const std::string fim = DataSQL(view_.Text(TControl::DataF));
    // Read before anything runs, so an invalid new date changes nothing.
    const std::string novaData = DataSQL(view_.Text(TControl::NovaData));
    const std::string pedidosDaMateria =
        " where exists(SELECT componente FROM COMPEDID WHERE COMPONENTE = '" + materia +
        "' AND estacao = P.estacao AND npedido = P.npedido) and DataPedido between '" + inicio + "' and '" + fim + "'";
    DM->SQLConnection1.ExecuteDirect("Update PEDIDOS P set DATA_CONF_ENTREGA = DATAPEDIDO" + pedidosDaMateria);
    DM->SQLConnection1.ExecuteDirect("Update PEDIDOS P set DATAPEDIDO = '" + novaData + "'" + pedidosDaMateria);
  } catch (...) {
    view_.SetVisible(TControl::Panel3, false);
    throw;
  }
  view_.SetVisible(TControl::Panel3, false);
  view_.Message(ProcedimentoConcluido);
  view_.Repaint(TControl::Form1);
}
