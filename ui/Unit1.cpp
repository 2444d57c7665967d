#include "Unit1.h"

#include "Capitaliza.h"
#include "LeIni.h"
#include "UDM.h"

std::string NomeFornecedor;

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
