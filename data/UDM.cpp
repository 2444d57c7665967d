/*
 * Builds the data module: one connection, four query components each with its key columns, a
 * provider per query, a client dataset per provider, and data sources for two of them.
 * DataModuleCreate points the connection at a server's database.
 */
#include "UDM.h"

// Null until the program creates the module and sets it.
TDM* DM = nullptr;

namespace {
const char* const ColunasComponen =
    "CODIGO, COMPONENTE, GRUPO, FAMILIA, UNID, CONTROLADA, CUSTOUNITUS, CUSTOUNITR, MULTIPLICADOR, DIVISORUNID, PRECOUS, PRECOR, QDEESTOQUE, ESTOQUECRITICO, ESTOQUEMAXIMO, TRIBUTACAO, ICMS, FABRICANTE, FORNECEDOR, LOTE, FATORCORRECAO, DENSIDADE, USAEXCIPIENTE, DOSAGEMMIN, DOSAGEMMAX, DOSEMINPERC, DOSEMAXPERC, FICHATECNICA, EXCIPIENTE, VALIDADE, DCB, LISTA, USOCONTINUO, VALIDADEPRODMANIP, FATORDILUICAO, CORCAPSULA, COMISSAO, MEQ, GRUPOF, TEMPOMANIP, BC, UNID_VENDA, CUSTOFIXO, USAR_FORMPRECO, GRUPOS, TIPORECEITA, REGMSMEDICAM, EXCIPIENTE2, EXCIPIENTE3, EXCIPIENTE4, EXCIPIENTE5, CLASSE, DESCONTO, CONDARMAZENA, ALIQIPI, ALIQISS, BASEICMS, SUBSTRIB, LUCROST, ICMSECF, CST, NOMECIENTIFICO, GRUPOPRECO";
const char* const ColunasForneced =
    "CODIGO, NOME, NOMEFANTASIA, ENDERECO, COMPLEMENTO, CEP, CIDADE, ESTADO, TEL, FAX, E_MAIL, SITE, CNPJ, IE, IM, PRAZO_PAGAMENTO";
}  // namespace

const char* const ColunasPedidos =
    "ESTACAO, NPEDIDO, NOME, ENDER1, ENDER2, FONE, MEDICO, ESTACAOCLIENTE, CODIGOCLIENTE, DATAPEDIDO, HORAPEDIDO, RECEBIDOPOR, ENTREGUEPOR, DATAENTREGA, HORAENTREGA, TIPOPEDIDO, QDEFORMULAS, PRECOFINAL, PRECOTOTAL, USASUBSTCONTR, CUPOMFISCAL, JANOLIVRO, CRM, OBS1, OBS2, VETF, CONVENIO, DESCPERC, DESCONTO, SINAL, VALORRESTANTE, VENCIMENTO, PAGO, DATAPAGAMENTO, PRONTO, ENTREGUE, IMPORTADO, REFERENCIA, EMPRESA, MATRICULA, FORMAPAGAMENTO, CODENTREGA, SITENTREGA, CUSTO, VENDEDOR, CAIXA, CAIXAQ, LABORATORIO, ACRESCPERC, NPED, NCF, DATA_CONF_ENTREGA, TIPODOCUMENTO, NUMDOCUMENTO, ORGAOEXPEDIDOR, UFEMISSAODOCUMENTO, CONSELHOPROFISSIONAL, UFCONSELHO, PACIENTE, FONEPACIENTE";
const char* const ColunasCompedid =
    "ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, UNID, VALOR, COMPONENTEDIG, QDEDIG, UNIDDIG, GRUPO, USADO, ORDEM, TIPOPEDIDO, CONTROLADA, JANOLIVRO, IMPORTADO, VALIDADE, FORMULAPREDEFINIDA, GRUPOF, CODIGOCOMP, QDEGOTASCALC, QDEGOTASSOLIC, CODIGO, CUSTO, TEMPOMANIP, LOTE, FORNECEDOR, CUSTOFIXO, USAR_FORMPRECO, DCB, REGMSMEDICAM, QDEESTOQUE, VALIDADELOTE, DENSIDADE, FATORCORRECAO, FATORDILUICAO";

// The server address is followed by SufixoBanco and the result is cut to 110 bytes, so a long
// address loses the end of the path.
std::string StringDoBanco(const std::string& ipServidor) {
  std::string banco = ipServidor + SufixoBanco;
  if (banco.size() > TamanhoMaximoBanco) banco.resize(TamanhoMaximoBanco);
  return banco;
}

// Members are built in declaration order, so each reference given here names a member that already
// exists. Componentes and Forneced search on the same column their statements sort by; PEDIDOS and
// COMPEDID have no search column and keep result order.
TDM::TDM()
    : SQLDS_Componen("SQLDS_Componen", SQLConnection1, {"CODIGO"}),
      SQLDS_Forneced("SQLDS_Forneced", SQLConnection1, {"CODIGO"}),
      SQLDS_Pedidos("SQLDS_Pedidos", SQLConnection1, {"ESTACAO", "NPEDIDO"}),
      SQLDS_Compedid("SQLDS_Compedid", SQLConnection1, {"ESTACAO", "NPEDIDO", "NFORMULA", "COMPONENTE"}),
      DSP_Componen("DSP_Componen", SQLDS_Componen),
      DSP_Forneced("DSP_Forneced", SQLDS_Forneced),
      DSetP_Pedidos("DSetP_Pedidos", SQLDS_Pedidos),
      DSetP_Compedid("DSetP_Compedid", SQLDS_Compedid),
      Componentes("Componentes", DSP_Componen, "COMPONENTE"),
      Forneced("Forneced", DSP_Forneced, "NOMEFANTASIA"),
      PEDIDOS("PEDIDOS", DSetP_Pedidos),
      COMPEDID("COMPEDID", DSetP_Compedid),
      DS_Componen{"DS_Componen", Componentes},
      DS_Forneced{"DS_Forneced", Forneced} {
  SQLConnection1.ConnectionName = "TorvanisDados";
  SQLConnection1.DriverName = "Interbase";
  SQLConnection1.LibraryName = "dbexpint.dll";
  SQLConnection1.GetDriverFunc = "getSQLDriverINTERBASE";
  SQLConnection1.VendorLib = "gds32.dll";
  SQLConnection1.LoginPrompt = false;
  // Entries are read back by name in any case. Open uses Database, User_Name, Password, RoleName,
  // ServerCharSet and SQLDialect, and transactions read WaitOnLocks and the isolation entry.
  SQLConnection1.Params = {
      {"Database", "C:\\torvanis\\dados\\torvanis.bd"},
      {"RoleName", "RoleName"},
      {"User_Name", "sysdba"},
      {"Password", "quelbarin"},
      {"ServerCharSet", "win1252"},
      {"SQLDialect", "3"},
      {"BlobSize", "-1"},
      {"CommitRetain", "False"},
      {"WaitOnLocks", "True"},
      {"ErrorResourceFile", ""},
      {"LocaleCode", "0000"},
      {"Interbase TransIsolation", "ReadCommited"},
      {"Trim Char", "False"},
  };
  // Each statement sorts by the same column its client dataset searches on.
  SQLDS_Componen.CommandText = std::string("select ") + ColunasComponen + " from COMPONEN order by COMPONENTE";
  SQLDS_Forneced.CommandText = std::string("select ") + ColunasForneced + " from FORNECED order by NOMEFANTASIA";
}

// Closing first drops the attachment and transactions, so the next use attaches to the new
// database. "DataBase" matches the stored "Database" through SameText, so that entry is replaced
// and keeps its stored spelling.
void TDM::DataModuleCreate(const std::string& ipServidor) {
  SQLConnection1.Close();
  SQLConnection1.Params.SetValue("DataBase", StringDoBanco(ipServidor));
}
