#pragma once
// The data module: the connection to the pharmacy database and the datasets the
// window works with.
#include <string>

#include "TClientDataSet.h"
#include "TDataSource.h"
#include "TDataSetProvider.h"
#include "TSQLConnection.h"
#include "TSQLDataSet.h"

inline constexpr const char* SufixoBanco = ":C:\\torvanis\\dados\\torvanis.bd";
inline constexpr std::size_t TamanhoMaximoBanco = 110;

// The columns the order statements select, in table order, joined by ", ".
extern const char* const ColunasPedidos;
extern const char* const ColunasCompedid;

// The database string: the server address followed by the fixed database path.
std::string StringDoBanco(const std::string& ipServidor);

class TDM {
 public:
  TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Disconnects and stores the database string composed from the server address.
  void DataModuleCreate(const std::string& ipServidor);

  TSQLConnection SQLConnection1;

  TSQLDataSet SQLDS_Componen;
  TSQLDataSet SQLDS_Forneced;
  TSQLDataSet SQLDS_Pedidos;
  TSQLDataSet SQLDS_Compedid;

  TDataSetProvider DSP_Componen;
  TDataSetProvider DSP_Forneced;
  TDataSetProvider DSetP_Pedidos;
  TDataSetProvider DSetP_Compedid;

  TClientDataSet Componentes;
  TClientDataSet Forneced;
  TClientDataSet PEDIDOS;
  TClientDataSet COMPEDID;

  TDataSource DS_Componen;
  TDataSource DS_Forneced;
};

// The program's data module, set once it is created.
extern TDM* DM;
