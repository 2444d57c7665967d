// The batch correction and the re-dating, through the window's logic, on the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "DataSQL.h"
#include "EDatabaseError.h"
#include "PharmacyFixture.h"
#include "PlainForm1View.h"
#include "UndoJournal.h"

namespace {
// Each test drives the window's logic through a TPlainForm1View against the fixture's database,
// with the globals DM and Diario pointed at this fixture's data module and journal.
class OperationsTest : public PharmacyFixture {
 protected:
  // The window's logic reads these globals, so they are set before any click: dates read day first
  // with '/', supplier Galena, and a default period of March 2024 for Vitamina C with the new
  // batch L-NOVO; each test changes only what it needs.
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    Diario = &journal;
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
    NomeFornecedor = "Galena";
    Fill("Vitamina C", "01/03/24", "31/03/24");
    view.SetText(TControl::NovoLote, "L-NOVO");
  }
  void TearDown() override {
    // The globals are cleared before the base teardown, and the journal file this test wrote is
    // deleted.
    Diario = nullptr;
    DM = nullptr;
    std::filesystem::remove(journal.Path());
    PharmacyFixture::TearDown();
  }
  void Fill(const std::string& materia, const std::string& de, const std::string& ate) {
    view.SetText(TControl::Edit1, materia);
    view.SetText(TControl::DataI, de);
    view.SetText(TControl::DataF, ate);
  }
  std::string Q(const std::string& sql) { return db_->Scalar(sql); }
  // The chosen COMPEDID rows as one line, each as station.order.formula:batch/supplier in key
  // order, so a whole table state compares as one string; `where` goes into the query as written.
  std::string Lotes(const std::string& where = "1 = 1") {
    return Q("select list(ESTACAO || '.' || NPEDIDO || '.' || NFORMULA || ':' || LOTE || '/' || FORNECEDOR, ' ') "
             "from (select * from COMPEDID where " + where + " order by ESTACAO, NPEDIDO, NFORMULA, LOTE)");
  }
  // Every PEDIDOS row as station.order=order date/DATA_CONF_ENTREGA, '-' where the latter is null;
  // the re-dating tests find the previous order date there.
  std::string Datas() {
    return Q("select list(ESTACAO || '.' || NPEDIDO || '=' || DATAPEDIDO || '/' || coalesce(DATA_CONF_ENTREGA, '-'), ' ') "
             "from (select * from PEDIDOS order by ESTACAO, NPEDIDO)");
  }

  std::ostringstream progress;
  TPlainForm1View view{&progress};
  // The file name holds the process id and the test's name, so each test and each concurrent test
  // process has its own journal.
  TUndoJournal journal{testing::TempDir() + "operations-" + std::to_string(getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + ".journal"};
};

// The default period walks orders 01.1 and 01.2, and each order's line shows the rows changed
// before it: 0 before 01.1, then 2 after 01.1's two Vitamina C rows; the run ends at 3.
TEST_F(OperationsTest, CorrectsEveryMatchingRowOfThePeriodOrderByOrder) {
  view.logic.BitBtn1Click();
  EXPECT_EQ(Lotes("COMPONENTE = 'Vitamina C'"),
            "01.1.1:L-NOVO/Galena 01.1.2:L-NOVO/Galena 01.2.1:L-NOVO/Galena");
  EXPECT_EQ(Lotes("COMPONENTE <> 'Vitamina C' or COMPONENTE is null"),
            "01.1.1:L200/Fagron 01.2.1:L300/Galena 02.1.1:L400/Fagron");
  EXPECT_EQ(progress.str(),
            "N. Pedido: 01.1            Qde. pedidos alterados: 0\n"
            "N. Pedido: 01.2            Qde. pedidos alterados: 2\n"
            "3 registros foram alterados\n"
            "Execução 1 — desfazer com corrigelotes --desfazer 1\n"
            "Procedimento concluído\n");
  // The bar's maximum is the count of orders in the period, and the label and form are repainted
  // once per order; at the end the bar is hidden, the label stays and both datasets are closed.
  EXPECT_EQ(view.progressMax, 2);
  EXPECT_EQ(view.progressPosition, 2);
  EXPECT_EQ(view.repaints[TControl::Label11], 2);
  EXPECT_EQ(view.repaints[TControl::Form1], 2);
  EXPECT_FALSE(view.Visible(TControl::ProgressBar1));
  EXPECT_TRUE(view.Visible(TControl::Label11));
  EXPECT_EQ(NomeMateriaPrima, "Vitamina C");
  EXPECT_FALSE(dm_->PEDIDOS.Active());
  EXPECT_FALSE(dm_->COMPEDID.Active());
}

TEST_F(OperationsTest, PeriodsThatChangeNothing) {
  struct Case { const char* materia; const char* de; const char* ate; int orders; };
  // The expected count is the progress maximum: orders in the period are walked even when none
  // holds the material, and a reversed period selects none.
  const Case cases[] = {
      {"Ômega 3", "01/03/24", "31/03/24", 2},     // orders walked, none holds the material
      {"Vitamina C", "01/01/25", "31/12/25", 0},  // no orders
      {"Vitamina C", "31/03/24", "01/03/24", 0},  // start after end
  };
  for (const Case& c : cases) {
    progress.str("");
    Fill(c.materia, c.de, c.ate);
    view.logic.BitBtn1Click();
    EXPECT_EQ(view.progressMax, c.orders) << c.materia << " " << c.de;
    EXPECT_EQ(view.Text(TControl::Label11), "0 registros foram alterados");
    EXPECT_EQ(view.messages.back(), "Procedimento concluído");
  }
  EXPECT_EQ(Q("select count(*) from COMPEDID where LOTE = 'L-NOVO'"), "0");
}

// An empty supplier and batch are stored as empty strings, not nulls, in all three matching rows.
TEST_F(OperationsTest, EmptySupplierAndBatchAreWrittenAsEmptyText) {
  NomeFornecedor.clear();
  view.SetText(TControl::NovoLote, "");
  view.logic.BitBtn1Click();
  EXPECT_EQ(Q("select count(*) from COMPEDID where LOTE = '' and FORNECEDOR = ''"), "3");
}

// A 31 February end date fails to convert before the bar is shown or the connection opened, so no
// row changes.
TEST_F(OperationsTest, InvalidDateFailsBeforeAnythingIsRead) {
  view.SetText(TControl::DataF, "31/02/24");
  EXPECT_THROW(view.logic.BitBtn1Click(), EConvertError);
  EXPECT_FALSE(view.Visible(TControl::ProgressBar1));
  EXPECT_FALSE(dm_->SQLConnection1.Connected());
  EXPECT_EQ(Q("select count(*) from COMPEDID where LOTE = 'L-NOVO'"), "0");
}

// Pressing a button takes the focus from Edit2, whose check opens the supplier picker:
// neither operation may then run with the supplier taken before.
TEST_F(OperationsTest, ButtonsDoNothingWhileAPickerIsOpen) {
  // Both tables are captured first; typing 'Zzz' in Edit2 and moving the focus opens the picker
  // Panel2, after which neither click may move the focus off its grid, change a row, show a
  // message or pause.
  const std::string lotes = Lotes(), datas = Datas();
  view.SetText(TControl::NovaData, "01/05/24");
  view.SetFocus(TControl::Edit2);
  view.Type("Zzz");
  view.SetFocus(TControl::BitBtn1);
  ASSERT_TRUE(view.Visible(TControl::Panel2));
  view.logic.BitBtn1Click();
  view.logic.BitBtn2Click();
  EXPECT_EQ(view.Focused(), TControl::DBGrid2);
  EXPECT_EQ(Lotes(), lotes);
  EXPECT_EQ(Datas(), datas);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.paused, 0);
  EXPECT_FALSE(view.Visible(TControl::ProgressBar1));
}

// The apostrophe is doubled inside the SQL literal; the correction and the re-dating for that name
// must touch only rows holding it.
TEST_F(OperationsTest, QuotesInTheNameStayInsideTheLiteral) {
  db_->Admin().ExecuteDirect(
      "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, LOTE) values ('01', 2, 2, 'Óleo d''oliva', 'L9')");
  Fill("Óleo d'oliva", "01/03/24", "31/03/24");
  view.logic.BitBtn1Click();
  // Only the inserted row 01.2.2 holds this material, so only it takes L-NOVO.
  EXPECT_EQ(Lotes("LOTE = 'L-NOVO'"), "01.2.2:L-NOVO/Galena");

  view.SetText(TControl::NovaData, "01/06/24");
  view.logic.BitBtn2Click();
  // Only order 01.2 holds the material, so only it moves to 2024-06-01, keeping its old
  // 2024-03-15.
  EXPECT_EQ(Datas(), "01.1=2024-03-10/- 01.2=2024-06-01/2024-03-15 02.1=2024-04-02/-");

  Fill("x' or '1'='1", "01/01/20", "31/12/30");  // nothing but a name that matches no row
  view.logic.BitBtn2Click();
  EXPECT_EQ(Datas(), "01.1=2024-03-10/- 01.2=2024-06-01/2024-03-15 02.1=2024-04-02/-");
}

TEST_F(OperationsTest, RefusedRowEndsTheRunAfterTheOthersOfItsOrderAreCommitted) {
  // The trigger refuses updates of rows whose NFORMULA is 2, so the second Vitamina C row of order
  // 01.1 fails during the run.
  db_->Admin().ExecuteDirect("create exception E_NAO 'linha recusada'");
  db_->Admin().ExecuteDirect(
      "create trigger TR_NAO for COMPEDID before update as begin "
      "if (new.NFORMULA = 2) then exception E_NAO; end");
  try {
    view.logic.BitBtn1Click();
    FAIL() << "the refresh after a refused row must fail";
  } catch (const EDatabaseError& e) {
    // The refusal's own text, then the server's reason on one more line.
    const std::string text = e.what();
    const std::string first = "COMPEDID: Must apply updates before refreshing data\n";
    EXPECT_EQ(text.substr(0, first.size()), first);
    // `std::min` keeps substr inside the text when the message is shorter than the expected first
    // line.
    const std::string reason = text.substr(std::min(first.size(), text.size()));
    EXPECT_NE(reason.find("E_NAO; linha recusada"), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
  EXPECT_EQ(Lotes("LOTE = 'L-NOVO'"), "01.1.1:L-NOVO/Galena");  // order 01.2 was never reached
  // The label still shows the first order's line, where the run stopped.
  EXPECT_EQ(view.Text(TControl::Label11), "N. Pedido: 01.1            Qde. pedidos alterados: 0");
  EXPECT_FALSE(view.Visible(TControl::ProgressBar1));
  EXPECT_FALSE(dm_->PEDIDOS.Active());
  EXPECT_FALSE(dm_->COMPEDID.Active());
  db_->Admin().ExecuteDirect("drop trigger TR_NAO");
  db_->Admin().ExecuteDirect("drop exception E_NAO");
}

// Order 01.3 lies in the period but holds no Vitamina C, so it keeps its date; 01.1 and 01.2 move
// to 2024-05-20 with their previous dates saved, and 02.1 lies after the period.
TEST_F(OperationsTest, RedatingSavesThePreviousDateAndMovesOnlyMatchingOrders) {
  db_->Admin().ExecuteDirect("insert into PEDIDOS (ESTACAO, NPEDIDO, DATAPEDIDO) values ('01', 3, '2024-03-20')");
  db_->Admin().ExecuteDirect("insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE) values ('01', 3, 1, 'Biotina')");
  view.SetText(TControl::Label11, "3 registros foram alterados");
  view.SetText(TControl::NovaData, "20/05/24");
  view.logic.BitBtn2Click();
  EXPECT_EQ(Datas(), "01.1=2024-05-20/2024-03-10 01.2=2024-05-20/2024-03-15 01.3=2024-03-20/- 02.1=2024-04-02/-");
  // The result label is hidden, and the wait panel Panel3 is placed, repainted once, held for a
  // pause of 500 and hidden again.
  EXPECT_FALSE(view.Visible(TControl::Label11));
  EXPECT_FALSE(view.Visible(TControl::Panel3));
  EXPECT_EQ(view.Bounds(TControl::Panel3), (TRect{56, 112, 473, 129}));
  EXPECT_EQ(view.repaints[TControl::Panel3], 1);
  EXPECT_EQ(view.paused, 500);
  EXPECT_EQ(view.messages, std::vector<std::string>{"Procedimento concluído"});
}

// The first run moves both orders to 20 March, still inside the period, so the second run finds
// them again and saves 2024-03-20 over their original dates.
TEST_F(OperationsTest, SecondRedatingInsideThePeriodOverwritesTheSavedDate) {
  view.SetText(TControl::NovaData, "20/03/24");
  view.logic.BitBtn2Click();
  view.SetText(TControl::NovaData, "25/03/24");
  view.logic.BitBtn2Click();
  EXPECT_EQ(Datas(), "01.1=2024-03-25/2024-03-20 01.2=2024-03-25/2024-03-20 02.1=2024-04-02/-");
}

TEST_F(OperationsTest, InvalidNewDateRunsNeitherStatement) {
  // An unfilled masked date fails to convert, so no order changes and neither the wait panel nor a
  // message appears.
  view.SetText(TControl::NovaData, "  /  /  ");
  try {
    view.logic.BitBtn2Click();
    FAIL() << "an invalid new date must fail";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'  /  /  ' is not a valid date and time");
  }
  EXPECT_EQ(Datas(), "01.1=2024-03-10/- 01.2=2024-03-15/- 02.1=2024-04-02/-");
  EXPECT_FALSE(view.Visible(TControl::Panel3));
  EXPECT_TRUE(view.messages.empty());
}
}  // namespace
