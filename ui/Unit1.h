#pragma once
// The correction window's logic: its handlers, over a view of its controls.
#include <cstdint>
#include <exception>
#include <string>

#include "IForm1View.h"
#include "JournalRecords.h"

// The raw-material name of the last batch correction (at most 70 characters).
extern std::string NomeMateriaPrima;

// Trade name of the supplier last taken (at most 70 characters); empty when the
// supplier picker was abandoned.
extern std::string NomeFornecedor;

inline constexpr char KeyEnter = 13;
inline constexpr char KeyEscape = 27;
inline constexpr std::size_t TamanhoNome = 70;

class TForm1 {
 public:
  explicit TForm1(IForm1View& view) : view_(view) {}

  // Sets the window's size and reads the server address.
  void FormCreate();

  // Key handlers: a handler that swallows the key sets it to 0.
  void Edit1KeyPress(char& key);
  void DataIKeyPress(char& key);  // DataI and NovaData
  void DataFKeyPress(char& key);
  void NovoLoteKeyPress(char& key);
  void Edit2KeyPress(char& key);
  void DBGrid1KeyPress(char& key);
  void DBGrid2KeyPress(char& key);
  void Edit2Exit();
  void Label11DblClick();

  // Runs the key handler of control `c`, if it has one; true when it swallowed the key.
  bool KeyPress(TControl c, char& key);

  // The two operations do nothing while a picker is open (see PickerOpen).
  // Batch and supplier correction of every matching component in the period.
  void BitBtn1Click();
  // Moves the period's orders that hold the raw material to the new date.
  void BitBtn2Click();

  // Supplier lookup: takes an exactly typed trade name or opens the picker.
  void ProcuraFornecedor();
  // Raw-material lookup: takes an exactly typed name or opens the picker.
  void ProcuraMateriaPrima();

  IForm1View& View() { return view_; }

 private:
  void SelectNext();
  bool PickerOpen();
  void CorrigeComponentes(const std::string& estacao, const std::string& npedido, int& registros,
                          std::int64_t execucao);
  void RedataPedidos(const std::string& condicao, const std::string& novaData, std::int64_t& execucao);
  TRunInfo InfoDaExecucao(TOperacao operacao) const;
  void FimDaExecucao(std::int64_t execucao, std::exception_ptr falha);
  void ShowPanel(TControl panel, const TRect& where);

  IForm1View& view_;
};
