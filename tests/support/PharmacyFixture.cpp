/*
 * Gives every test in the suite one shared test database and a fresh data module of its own. The
 * database is made once in SetUpTestSuite and deleted in TearDownTestSuite. Before each test,
 * SetUp reloads the same rows, creates the module and attaches it, so each test starts from
 * identical data whatever the previous test changed.
 */
#include "PharmacyFixture.h"

TestDatabase* PharmacyFixture::db_ = nullptr;

void PharmacyFixture::SetUpTestSuite() { db_ = new TestDatabase(); }

void PharmacyFixture::TearDownTestSuite() {
  delete db_;
  db_ = nullptr;
}

// Uses db_, so SetUpTestSuite must already have run.
void PharmacyFixture::SetUp() {
  LoadRows();
  dm_ = std::make_unique<TDM>();
  dm_->DataModuleCreate("127.0.0.1");
  db_->Attach(*dm_);
}

// Only the module goes; the database and its rows stay for the next test.
void PharmacyFixture::TearDown() { dm_.reset(); }

// Each statement runs directly on the admin connection.
void PharmacyFixture::LoadRows() {
  TSQLConnection& a = db_->Admin();
  // Every table is emptied before the inserts, so repeated runs never duplicate rows. The rows
  // cover edge cases: order ('01', 1) has two formulas, one quantity is fractional (2.5), and one
  // COMPEDID row has a null COMPONENTE. COMPEDID names its component and supplier by text, not by
  // code.
  for (const char* statement : {
           "delete from COMPEDID", "delete from PEDIDOS", "delete from COMPONEN", "delete from FORNECED",
           "insert into COMPONEN (CODIGO, COMPONENTE) values ('001', 'Vitamina C')",
           "insert into COMPONEN (CODIGO, COMPONENTE) values ('002', 'Ácido fólico')",
           "insert into COMPONEN (CODIGO, COMPONENTE) values ('003', 'Zinco quelato')",
           "insert into COMPONEN (CODIGO, COMPONENTE) values ('004', 'Biotina')",
           "insert into COMPONEN (CODIGO, COMPONENTE) values ('005', 'Ômega 3')",
           "insert into FORNECED (CODIGO, NOMEFANTASIA) values ('0001', 'Galena')",
           "insert into FORNECED (CODIGO, NOMEFANTASIA) values ('0002', 'Fagron')",
           "insert into FORNECED (CODIGO, NOMEFANTASIA) values ('0003', 'Distribuidora Farmacêutica São João Ltda')",
           "insert into PEDIDOS (ESTACAO, NPEDIDO, NOME, DATAPEDIDO) values ('01', 1, 'José', '2024-03-10')",
           "insert into PEDIDOS (ESTACAO, NPEDIDO, NOME, DATAPEDIDO) values ('01', 2, 'Ana', '2024-03-15')",
           "insert into PEDIDOS (ESTACAO, NPEDIDO, NOME, DATAPEDIDO) values ('02', 1, 'Luís', '2024-04-02')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('01', 1, 1, 'Vitamina C', 500, 'L100', 'Fagron')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('01', 1, 1, 'Biotina', 2.5, 'L200', 'Fagron')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('01', 1, 2, 'Vitamina C', 250, 'L101', 'Galena')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('01', 2, 1, 'Vitamina C', 100, 'L102', 'Galena')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('01', 2, 1, null, 1, 'L300', 'Galena')",
           "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR) "
           "values ('02', 1, 1, 'Zinco quelato', 30, 'L400', 'Fagron')",
       })
    a.ExecuteDirect(statement);
}
