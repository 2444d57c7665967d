// Edited component rows going back to the server with key-only UPDATEs.
#include <gtest/gtest.h>

#include "EDatabaseError.h"
#include "PharmacyFixture.h"

namespace {
class ApplyUpdatesTest : public PharmacyFixture {
 protected:
  // Opens COMPEDID on the rows of one order, in a known order.
  TClientDataSet& OpenOrder(const std::string& estacao, int npedido) {
    dm_->SQLDS_Compedid.CommandText =
        "select ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, QDE, LOTE, FORNECEDOR from COMPEDID where ESTACAO = '" +
        estacao + "' and NPEDIDO = " + std::to_string(npedido) + " order by NFORMULA, LOTE";
    dm_->COMPEDID.Open();
    return dm_->COMPEDID;
  }

  // Sets batch and supplier on the current row.
  static void Set(TClientDataSet& ds, const std::string& lote, const std::string& fornecedor) {
    ds.Edit();
    ds.FieldByName("LOTE").SetAsString(lote);
    ds.FieldByName("FORNECEDOR").SetAsString(fornecedor);
    ds.Post();
  }

  std::string Stored(const std::string& column, const std::string& where) {
    return db_->Scalar("select " + column + " from COMPEDID where " + where);
  }

  void RefuseBatch(const std::string& lote) {
    db_->Admin().ExecuteDirect("create or alter exception E_LOTE_RECUSADO 'lote recusado pelo servidor'");
    db_->Admin().ExecuteDirect(
        "create or alter trigger TR_RECUSA for COMPEDID before update as begin "
        "if (new.LOTE = '" + lote + "') then exception E_LOTE_RECUSADO; end");
  }
  // Order 01/1 with its first row set to BOM-1 and its second to a batch the server refuses.
  TClientDataSet& EditOrderWithARefusedBatch() {
    RefuseBatch("RECUSADO");
    TClientDataSet& c = OpenOrder("01", 1);
    c.First();
    Set(c, "BOM-1", "Galena");
    c.Next();
    Set(c, "RECUSADO", "Galena");
    return c;
  }

  void TearDown() override {
    db_->Admin().ExecuteDirect("execute block as begin if (exists(select 1 from RDB$TRIGGERS where "
                               "RDB$TRIGGER_NAME = 'TR_RECUSA')) then execute statement 'drop trigger TR_RECUSA'; end");
    PharmacyFixture::TearDown();
  }
};

TEST_F(ApplyUpdatesTest, WritesOnlyTheEditedRowsAndColumns) {
  TClientDataSet& c = OpenOrder("01", 1);  // L100 Vitamina C, L200 Biotina, L101 Vitamina C
  ASSERT_EQ(c.RecordCount(), 3);
  for (c.First(); !c.Eof(); c.Next())
    if (c.FieldByName("COMPONENTE").AsString() == "Vitamina C") Set(c, "NOVO-1", "Valdequímica");
  EXPECT_EQ(c.ChangeCount(), 2);
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(c.ChangeCount(), 0);

  EXPECT_EQ(Stored("count(*)", "LOTE = 'NOVO-1' and FORNECEDOR = 'Valdequímica'"), "2");
  EXPECT_EQ(Stored("LOTE || FORNECEDOR", "NPEDIDO = 1 and COMPONENTE = 'Biotina'"), "L200Fagron");
  EXPECT_EQ(Stored("QDE", "NPEDIDO = 1 and NFORMULA = 2"), "250");
  EXPECT_EQ(Stored("count(*)", "LOTE = 'NOVO-1'"), "2");  // other orders untouched
  c.Refresh();  // the change log is empty, so the rows are read again
  int rewritten = 0;
  for (c.First(); !c.Eof(); c.Next()) rewritten += c.FieldByName("FORNECEDOR").AsString() == "Valdequímica";
  EXPECT_EQ(rewritten, 2);
}

TEST_F(ApplyUpdatesTest, RowIsFoundByKeyAloneAndOtherColumnsChangedMeanwhileSurvive) {
  TClientDataSet& c = OpenOrder("02", 1);
  db_->Admin().ExecuteDirect("update COMPEDID set QDE = 31, FORNECEDOR = 'Outro' where ESTACAO = '02'");
  c.Edit();
  c.FieldByName("LOTE").SetAsString("L401");
  c.Post();
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(Stored("LOTE || '/' || FORNECEDOR || '/' || cast(QDE as integer)", "ESTACAO = '02'"), "L401/Outro/31");
}

TEST_F(ApplyUpdatesTest, RowWithNullKeyColumnIsFoundWithIsNull) {
  TClientDataSet& c = OpenOrder("01", 2);  // L102 Vitamina C, L300 with no component
  c.First();
  c.Next();
  ASSERT_TRUE(c.FieldByName("COMPONENTE").IsNull());
  Set(c, "SEM-COMP", "Galena");
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(Stored("LOTE", "NPEDIDO = 2 and COMPONENTE is null"), "SEM-COMP");
  EXPECT_EQ(Stored("LOTE", "NPEDIDO = 2 and COMPONENTE = 'Vitamina C'"), "L102");
}

TEST_F(ApplyUpdatesTest, RefusedRowsStayLoggedWhileTheOthersAreCommitted) {
  TClientDataSet& c = EditOrderWithARefusedBatch();
  c.Next();
  Set(c, "BOM-2", "Galena");
  db_->Admin().ExecuteDirect("delete from COMPEDID where LOTE = 'L101'");  // BOM-2's row vanishes

  EXPECT_EQ(c.ApplyUpdates(-1), 2);
  EXPECT_EQ(c.ChangeCount(), 2);
  ASSERT_EQ(c.UpdateErrors().size(), 2u);
  EXPECT_NE(c.UpdateErrors()[0].message.find("lote recusado pelo servidor"), std::string::npos)
      << c.UpdateErrors()[0].message;
  EXPECT_EQ(c.UpdateErrors()[1].message, "Record not found or changed by another user");

  // Committed: another connection sees the written row, and the refused one unchanged.
  EXPECT_EQ(Stored("LOTE", "NPEDIDO = 1 and NFORMULA = 1 and COMPONENTE = 'Vitamina C'"), "BOM-1");
  EXPECT_EQ(Stored("LOTE", "NPEDIDO = 1 and COMPONENTE = 'Biotina'"), "L200");
  EXPECT_FALSE(dm_->SQLConnection1.InTransaction());

  try {
    c.Refresh();
    FAIL() << "refresh with pending changes must be refused";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("COMPEDID: Must apply updates before refreshing data\n", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("lote recusado pelo servidor"), std::string::npos) << e.what();
  }
}

TEST_F(ApplyUpdatesTest, RefreshWithUnsentEditsIsRefusedWithItsOwnTextAlone) {
  TClientDataSet& c = OpenOrder("02", 1);
  Set(c, "PENDENTE", "Fagron");
  try {
    c.Refresh();
    FAIL() << "refresh with pending changes must be refused";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "COMPEDID: Must apply updates before refreshing data");
  }
}

TEST_F(ApplyUpdatesTest, TooManyRefusalsRollBackEverything) {
  TClientDataSet& c = EditOrderWithARefusedBatch();
  EXPECT_EQ(c.ApplyUpdates(0), 1);
  EXPECT_EQ(c.ChangeCount(), 2);
  EXPECT_EQ(Stored("count(*)", "LOTE = 'BOM-1'"), "0");
}

TEST_F(ApplyUpdatesTest, WrittenTextIsCutToTheColumnSize) {
  TClientDataSet& c = OpenOrder("02", 1);
  const std::string lote32 = "LOTE-ÇÃO-0123456789-0123456789AB";  // 32 characters, more bytes in UTF-8
  Set(c, lote32, LongSupplier);
  EXPECT_EQ(c.FieldByName("FORNECEDOR").AsString(), "Distribuidora Farmacêutica São João");
  EXPECT_EQ(c.FieldByName("LOTE").AsString(), "LOTE-ÇÃO-0123456789-0123456789");
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(Stored("FORNECEDOR", "ESTACAO = '02'"), "Distribuidora Farmacêutica São João");
  EXPECT_EQ(Stored("LOTE", "ESTACAO = '02'"), "LOTE-ÇÃO-0123456789-0123456789");
}

TEST_F(ApplyUpdatesTest, TextTheDatabaseCannotHoldIsRefusedBeforeWriting) {
  TClientDataSet& c = OpenOrder("02", 1);
  c.Edit();
  EXPECT_THROW(c.FieldByName("LOTE").SetAsString("批次"), EDatabaseError);
  c.Post();
  EXPECT_EQ(c.ChangeCount(), 0);
  EXPECT_EQ(c.FieldByName("LOTE").AsString(), "L400");
}

TEST_F(ApplyUpdatesTest, RowEditedBackToItsValuesIsNotSent) {
  RefuseBatch("L400");  // sending the row again would be refused
  TClientDataSet& c = OpenOrder("02", 1);
  Set(c, "OUTRO", "Fagron");
  Set(c, "L400", "Fagron");
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(c.ChangeCount(), 0);
}

TEST_F(ApplyUpdatesTest, CloseDropsPendingChanges) {
  TClientDataSet& c = OpenOrder("02", 1);
  Set(c, "ESQUECIDO", "Fagron");
  c.Close();
  c.Open();
  EXPECT_EQ(c.ChangeCount(), 0);
  EXPECT_EQ(c.FieldByName("LOTE").AsString(), "L400");
}
}  // namespace
