// Undoing runs of both operations on a scratch database: everything a run wrote comes
// back, rows changed since are left alone and listed, and a failed or crashed run is
// undone exactly as far as it was committed.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "CommandLine.h"
#include "DataSQL.h"
#include "EDatabaseError.h"
#include "PharmacyFixture.h"
#include "PlainForm1View.h"
#include "RunnerProcess.h"
#include "TempFolder.h"
#include "Undo.h"
#include "UndoCommands.h"
#include "UndoJournal.h"

namespace {
// Points the globals DM, Diario, FormatSettings and NomeFornecedor at this fixture's objects and
// fills the form with a correction of Vitamina C for March 2024.
class UndoTest : public PharmacyFixture {
 protected:
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    // Day, month, year with '/', matching the "01/03/24" typed into the form.
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
    NomeFornecedor = "Galena";
    journal_ = std::make_unique<TUndoJournal>(folder_.Path() + "corrigelotes.journal");
    Diario = journal_.get();
    view_.SetText(TControl::Edit1, "Vitamina C");
    view_.SetText(TControl::DataI, "01/03/24");
    view_.SetText(TControl::DataF, "31/03/24");
    view_.SetText(TControl::NovoLote, "L-NOVO");
  }
  // The globals are cleared before the base fixture tears down, so none of them points at objects
  // it releases.
  void TearDown() override {
    Diario = nullptr;
    DM = nullptr;
    PharmacyFixture::TearDown();
  }
  std::string Q(const std::string& sql) { return db_->Scalar(sql); }
  // The whole of COMPEDID as one string, each row as station.order.formula:lot/supplier with '-'
  // for null, for example "01.1.2:L101/Galena". The fixed order lets two states be compared with
  // ==.
  std::string Lotes() {
    return Q("select list(ESTACAO || '.' || NPEDIDO || '.' || NFORMULA || ':' || coalesce(LOTE, '-') || '/' || "
             "coalesce(FORNECEDOR, '-'), ' ') from (select * from COMPEDID order by ESTACAO, NPEDIDO, NFORMULA, LOTE)");
  }
  // Each order as station.order=DATAPEDIDO/DATA_CONF_ENTREGA, with '-' for a null confirmation
  // date.
  std::string Datas() {
    return Q("select list(ESTACAO || '.' || NPEDIDO || '=' || DATAPEDIDO || '/' || coalesce(DATA_CONF_ENTREGA, '-'), ' ') "
             "from (select * from PEDIDOS order by ESTACAO, NPEDIDO)");
  }
  // Clears out_ and err_ first, so each call's text is checked on its own.
  int Undo(std::int64_t run) {
    out_.str("");
    err_.str("");
    // Returns 0 for a full undo, DesfeitaEmParte when some rows are left, and 1 when the undo is
    // refused.
    return DesfazExecucao(*journal_, dm_->SQLConnection1, run, out_, err_);
  }
  std::string List() {
    std::ostringstream out;
    ListaExecucoes(*journal_, out);
    return out.str();
  }
  // BitBtn2 runs the re-dating operation, with the date typed into NovaData.
  void Redate(const std::string& novaData) {
    view_.SetText(TControl::NovaData, novaData);
    view_.logic.BitBtn2Click();
  }

  TempFolder folder_;
  std::unique_ptr<TUndoJournal> journal_;
  // progress_ receives the view's running output, which the tests compare as a whole.
  std::ostringstream progress_, out_, err_;
  TPlainForm1View view_{&progress_};
};

TEST_F(UndoTest, CorrectionThenUndoGivesBackEveryOldValue) {
  // One row gets null lot and supplier, so the undo must show that it restores nulls, not empty
  // text.
  db_->Admin().ExecuteDirect("update COMPEDID set LOTE = null, FORNECEDOR = null where NPEDIDO = 1 and NFORMULA = 2");
  const std::string before = Lotes();
  // BitBtn1 runs the correction; it becomes run 1 in the fresh journal.
  view_.logic.BitBtn1Click();
  EXPECT_EQ(view_.Text(TControl::Label17), "Execução 1 — desfazer com corrigelotes --desfazer 1");
  EXPECT_EQ(progress_.str(),
            "N. Pedido: 01.1            Qde. pedidos alterados: 0\n"
            "N. Pedido: 01.2            Qde. pedidos alterados: 2\n"
            "3 registros foram alterados\n"
            "Execução 1 — desfazer com corrigelotes --desfazer 1\n"
            "Procedimento concluído\n");
  // Without this check, an undo that did nothing would also pass the comparison below.
  ASSERT_NE(Lotes(), before);

  EXPECT_EQ(Undo(1), 0) << err_.str();
  EXPECT_EQ(Lotes(), before);
  EXPECT_EQ(out_.str(),
            "Execução 1 (corrigir, matéria prima \"Vitamina C\", período 01/03/24 a 31/03/24, lote \"L-NOVO\", "
            "fornecedor \"Galena\"):\n"
            "  3 componentes restaurados com os valores de antes:\n"
            "    pedido 01.1, fórmula 1, Vitamina C: LOTE \"L100\", FORNECEDOR \"Fagron\"\n"
            "    pedido 01.1, fórmula 2, Vitamina C: LOTE nulo, FORNECEDOR nulo\n"
            "    pedido 01.2, fórmula 1, Vitamina C: LOTE \"L102\", FORNECEDOR \"Galena\"\n");
  // The listing shows the run's parameters, its line count, and when and how it was undone.
  const std::string list = List();
  EXPECT_NE(list.find("Execução 1  "), std::string::npos) << list;
  EXPECT_NE(list.find("  corrigir  por "), std::string::npos) << list;
  EXPECT_NE(list.find("  matéria prima \"Vitamina C\", período 01/03/24 a 31/03/24, lote \"L-NOVO\", fornecedor \"Galena\"\n"
                      "  3 componentes: 3 gravados; desfeita em "),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(": 3 restaurados\n"), std::string::npos) << list;
}

// Rows put back by one undo are settled: undoing the run again never touches what a
// later run wrote on them, even the same values.
TEST_F(UndoTest, AnUndoneRunIsNeverUndoneAgainOverALaterRun) {
  const std::string before = Lotes();
  view_.logic.BitBtn1Click();
  ASSERT_EQ(Undo(1), 0);
  // A second correction, run 2, writes the same values onto the rows that run 1 already gave back.
  view_.logic.BitBtn1Click();
  const std::string second = Lotes();
  // Run 1's lines are already marked undone, so nothing is touched and the call still returns 0.
  EXPECT_EQ(Undo(1), 0);
  EXPECT_EQ(Lotes(), second);
  EXPECT_NE(out_.str().find("  3 componentes já desfeitos antes\n"), std::string::npos) << out_.str();
  // Only undoing run 2 brings back the state from before both runs.
  EXPECT_EQ(Undo(2), 0);
  EXPECT_EQ(Lotes(), before);
}

TEST_F(UndoTest, RedatingTwiceThenUndoOfTheSecondAndTheFirstGivesBackTheOriginalDates) {
  const std::string original = Datas();
  Redate("20/03/24");
  EXPECT_EQ(view_.Text(TControl::Label17), "Execução 1 — desfazer com corrigelotes --desfazer 1");
  const std::string afterFirst = Datas();
  Redate("25/03/24");
  EXPECT_EQ(view_.Text(TControl::Label17), "Execução 2 — desfazer com corrigelotes --desfazer 2");
  const std::string afterSecond = Datas();
  // Each changed order holds the second date in DATAPEDIDO and the first run's date in
  // DATA_CONF_ENTREGA. Order 02.1, dated 2024-04-02 and outside the period, is unchanged.
  ASSERT_EQ(afterSecond, "01.1=2024-03-25/2024-03-20 01.2=2024-03-25/2024-03-20 02.1=2024-04-02/-");

  // The first run's orders now hold what the second wrote: left alone, and the second named.
  EXPECT_EQ(Undo(1), DesfeitaEmParte);
  EXPECT_EQ(Datas(), afterSecond);
  EXPECT_NE(out_.str().find("  2 pedidos alterados depois da execução, deixados como estão:\n"
                            "    pedido 01.1: tem DATAPEDIDO \"2024-03-25\", DATA_CONF_ENTREGA \"2024-03-20\"; a execução "
                            "gravou DATAPEDIDO \"2024-03-20\", DATA_CONF_ENTREGA \"2024-03-10\" (gravado depois pela "
                            "execução 2: desfaça-a antes)\n"),
            std::string::npos)
      << out_.str();

  // Run 2 first, then run 1: each step gives back the dates from before it.
  EXPECT_EQ(Undo(2), 0) << out_.str();
  EXPECT_EQ(Datas(), afterFirst);
  EXPECT_EQ(Undo(1), 0) << out_.str();
  EXPECT_EQ(Datas(), original);
}

// A re-dating whose second statement never committed left the saved date alone: the
// undo takes that back too.
TEST_F(UndoTest, RedatingStoppedAfterItsFirstStatementIsUndone) {
  const std::string original = Datas();
  Redate("20/05/24");
  // Sets DATAPEDIDO of order 01.1 to what DATA_CONF_ENTREGA holds, the state that the comment
  // above the test describes.
  db_->Admin().ExecuteDirect("update PEDIDOS set DATAPEDIDO = DATA_CONF_ENTREGA where NPEDIDO = 1 and ESTACAO = '01'");
  // The undo still returns 0: it recognises this state and restores the original dates.
  EXPECT_EQ(Undo(1), 0) << out_.str();
  EXPECT_EQ(Datas(), original);
}

TEST_F(UndoTest, RowsChangedSinceTheRunAreSkippedAndListed) {
  const std::string before = Lotes();
  view_.logic.BitBtn1Click();
  // One row changed by hand and one deleted after the run; both must be left as they are.
  db_->Admin().ExecuteDirect("update COMPEDID set LOTE = 'MANUAL' where NPEDIDO = 1 and NFORMULA = 2");
  db_->Admin().ExecuteDirect("delete from COMPEDID where ESTACAO = '01' and NPEDIDO = 2 and COMPONENTE = 'Vitamina C'");
  EXPECT_EQ(Undo(1), DesfeitaEmParte);
  // The remaining rows have their values from before, while 01.1.2 keeps MANUAL and 01.2.1 no
  // longer exists.
  EXPECT_EQ(Lotes(), "01.1.1:L100/Fagron 01.1.1:L200/Fagron 01.1.2:MANUAL/Galena 01.2.1:L300/Galena 02.1.1:L400/Fagron");
  EXPECT_NE(out_.str().find("  2 componentes alterados depois da execução, deixados como estão:\n"
                            "    pedido 01.1, fórmula 2, Vitamina C: tem LOTE \"MANUAL\", FORNECEDOR \"Galena\"; a execução "
                            "gravou LOTE \"L-NOVO\", FORNECEDOR \"Galena\"\n"
                            "    pedido 01.2, fórmula 1, Vitamina C: não existe mais\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(List().find("desfeita em parte"), std::string::npos);

  // Once the row holds what the run wrote again, a later undo takes it back.
  db_->Admin().ExecuteDirect("update COMPEDID set LOTE = 'L-NOVO' where NPEDIDO = 1 and NFORMULA = 2");
  // Still partial, because the deleted row of order 01.2 is still missing.
  EXPECT_EQ(Undo(1), DesfeitaEmParte);
  // The value is checked in the earlier state first, so the next line shows that the undo restored
  // it.
  EXPECT_NE(before.find("01.1.2:L101/Galena"), std::string::npos);
  EXPECT_NE(Lotes().find("01.1.2:L101/Galena"), std::string::npos);
}

// A row the server refuses is journalled as refused; the run fails at the refresh and
// its undo restores what was committed.
TEST_F(UndoTest, RefusedRowsAreJournalledAndLeftAlone) {
  const std::string before = Lotes();
  db_->Admin().ExecuteDirect("create exception E_NAO 'linha recusada'");
  // The server refuses every update of a formula 2 row, so that line is journalled as refused.
  db_->Admin().ExecuteDirect(
      "create trigger TR_NAO for COMPEDID before update as begin if (new.NFORMULA = 2) then exception E_NAO; end");
  // The run was already journalled when it failed, so the label still names run 1.
  EXPECT_THROW(view_.logic.BitBtn1Click(), EDatabaseError);
  EXPECT_EQ(view_.Text(TControl::Label17), "Execução 1 — desfazer com corrigelotes --desfazer 1");
  db_->Admin().ExecuteDirect("drop trigger TR_NAO");
  db_->Admin().ExecuteDirect("drop exception E_NAO");
  const TRun run = *journal_->FindRun(1);
  EXPECT_EQ(run.resultado, Falhou);
  // The run fails at the refresh after the refused row, with the data layer's message.
  EXPECT_NE(run.erro.find("Must apply updates before refreshing data"), std::string::npos) << run.erro;
  EXPECT_EQ(run.contagem.gravadas, 1);
  EXPECT_EQ(run.contagem.recusadas, 1);

  // Only the committed line is restored; the refused one had nothing written to give back.
  EXPECT_EQ(Undo(1), 0) << err_.str();
  EXPECT_EQ(Lotes(), before);
  EXPECT_NE(out_.str().find("  1 componente recusado pelo servidor na execução: nada a restaurar\n"), std::string::npos)
      << out_.str();
}

TEST_F(UndoTest, RefusedUndosChangeNothing) {
  view_.logic.BitBtn1Click();
  const std::string corrected = Lotes();
  TSQLConnection other;
  // A connection to a different database, which must not be allowed to undo a run made elsewhere.
  other.Params.SetValue("Database", "127.0.0.1:/tmp/outro-banco.fdb");
  struct Case { TSQLConnection* connection; std::int64_t run; std::string error; };
  const Case cases[] = {
      {&dm_->SQLConnection1, 7, "A execução 7 não existe no diário " + journal_->Path() + ".\n"},
      {&other, 1, "A execução 1 foi feita no banco \"" + db_->Database() +
                      "\"; este programa usa \"127.0.0.1:/tmp/outro-banco.fdb\".\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    // Each refusal returns 1, writes only to err, and leaves the data and the run's desfeitaEm as
    // they were.
    EXPECT_EQ(DesfazExecucao(*journal_, *c.connection, c.run, out, err), 1);
    EXPECT_EQ(err.str(), c.error);
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(Lotes(), corrected);
  EXPECT_EQ(journal_->FindRun(1)->desfeitaEm, "");
}

TEST_F(UndoTest, WithoutAJournalNeitherOperationRuns) {
  const std::string lotes = Lotes(), datas = Datas();
  // Without a journal both buttons throw EJournalError before they open a dataset or show a panel,
  // as the checks below confirm.
  Diario = nullptr;
  view_.SetText(TControl::NovaData, "20/05/24");
  EXPECT_THROW(view_.logic.BitBtn1Click(), EJournalError);
  EXPECT_THROW(view_.logic.BitBtn2Click(), EJournalError);
  EXPECT_EQ(Lotes(), lotes);
  EXPECT_EQ(Datas(), datas);
  EXPECT_FALSE(view_.Visible(TControl::Panel3));
  EXPECT_FALSE(dm_->PEDIDOS.Active());
}

// The correction run by journal_runner, in its own process, while a second connection
// holds order 01.2's row: order 01.1 commits, then the run waits on the lock with the
// lines of 01.2 already in the journal. The test then ends the run as `stop` says.
class StoppedRunTest : public UndoTest {
 protected:
  // Runs the correction in another process so that it can be killed or cut off midway through.
  void RunUntilBlocked(const std::function<void(RunnerProcess&)>& stop) {
    blocker_ = std::make_unique<TDM>();
    db_->Attach(*blocker_);
    TSQLConnection& b = blocker_->SQLConnection1;
    // An open transaction with a no-op update locks order 01.2's Vitamina C row, so the runner
    // blocks there.
    b.StartTransaction();
    b.ExecuteDirect("update COMPEDID set QDE = QDE where ESTACAO = '01' and NPEDIDO = 2 and COMPONENTE = 'Vitamina C'");
    RunnerProcess runner({JOURNAL_RUNNER, db_->Database(), journal_->Path(), "--corrigir", "--materia", "Vitamina C",
                          "--de", "01/03/24", "--ate", "31/03/24", "--lote", "L-NOVO", "--fornecedor", "Galena"},
                         folder_.Path() + "runner");
    ASSERT_GT(runner.Pid(), 0);
    // A pending line for order 2 means that order 01.1 has committed and that the runner has
    // journalled 01.2 and now waits on the lock.
    ASSERT_TRUE(WaitForPendingLineOfOrder2()) << runner.Err();
    stop(runner);
    // The lock is released only after `stop` has ended the runner; the RunnerProcess destructor
    // kills and reaps it in any case.
    b.Rollback();
  }

  // Polls through a connection of its own every 50 ms, for at most 30 seconds.
  bool WaitForPendingLineOfOrder2() {
    TUndoJournal reader(journal_->Path());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      for (const TRun& run : reader.Runs())
        for (const TJournalRow& row : reader.Rows(run))
          if (row.chave.npedido == 2 && row.estado == TRowState::Pendente) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::unique_ptr<TDM> blocker_;
};

TEST_F(StoppedRunTest, FailedRunIsJournalledWithWhatWasCommittedAndItsUndoRestoresExactlyThat) {
  const std::string before = Lotes();
  RunUntilBlocked([&](RunnerProcess& runner) {
    // The server ends the run's connection, as an administrator would: its waiting
    // write-back fails for real.
    const std::string kill = "delete from MON$ATTACHMENTS where MON$REMOTE_PID = " + std::to_string(runner.Pid());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // While the statement affects no row, the runner's attachment has not been found; it is
    // retried for up to 30 seconds.
    while (db_->Admin().ExecuteDirect(kill) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The runner must exit with 1 once its connection is shut down.
    EXPECT_EQ(runner.Wait(std::chrono::seconds(30)), std::optional<int>(1)) << runner.Err();
    EXPECT_NE(runner.Err().find("connection shutdown"), std::string::npos) << runner.Err();
    EXPECT_NE(runner.Out().find("Execução 1 — desfazer com corrigelotes --desfazer 1\n"), std::string::npos)
        << runner.Out();
  });
  const TRun run = *journal_->FindRun(1);
  EXPECT_EQ(run.resultado, Falhou);
  EXPECT_FALSE(run.erro.empty());
  // The two lines of order 01.1 committed before the block; the line of order 01.2 stays pending
  // because it was never confirmed.
  EXPECT_EQ(run.contagem.gravadas, 2);   // order 01.1
  EXPECT_EQ(run.contagem.pendentes, 1);  // order 01.2, never confirmed

  // The undo restores exactly the committed lines, and it reports the pending one as never
  // written.
  EXPECT_EQ(Undo(1), 0) << err_.str();
  EXPECT_EQ(Lotes(), before);
  EXPECT_NE(out_.str().find("  2 componentes restaurados com os valores de antes:\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("  1 componente sem nada a restaurar:\n"
                            "    pedido 01.2, fórmula 1, Vitamina C: a execução não chegou a gravá-lo\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(StoppedRunTest, JournalSurvivesACrashBetweenJournalWriteAndCommit) {
  const std::string before = Lotes();
  RunUntilBlocked([&](RunnerProcess& runner) {
    // While the run still lives, it cannot be undone.
    EXPECT_EQ(Undo(1), 1);
    EXPECT_NE(err_.str().find("A execução 1 ainda está em andamento (processo " + std::to_string(runner.Pid()) + ")"),
              std::string::npos)
        << err_.str();
    // SIGKILL leaves the run unfinished in the journal; with its process gone, the listing calls
    // it interrupted.
    runner.Crash();
  });
  EXPECT_NE(List().find("  interrompida\n"), std::string::npos) << List();
  // An interrupted run can be undone like a failed one.
  EXPECT_EQ(Undo(1), 0) << err_.str();
  EXPECT_EQ(Lotes(), before);
  EXPECT_NE(out_.str().find("  2 componentes restaurados com os valores de antes:\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("    pedido 01.2, fórmula 1, Vitamina C: a execução não chegou a gravá-lo\n"),
            std::string::npos)
      << out_.str();
}
}  // namespace
