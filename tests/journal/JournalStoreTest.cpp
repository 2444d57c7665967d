// The journal file on its own: where it lives, what it keeps, and files it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "JournalPath.h"
#include "ProcessIdentity.h"
#include "SqliteDb.h"
#include "TempFolder.h"
#include "UndoJournal.h"

namespace {
// Fixed details of a correction run; only the new lot varies, so round trips can check the other
// fields against these literals.
TRunInfo Correction(const std::string& lote) {
  TRunInfo info;
  info.operacao = TOperacao::Corrigir;
  info.materia = "Vitamina C";
  info.de = "01/03/24";
  info.ate = "31/03/24";
  info.novoLote = lote;
  info.novoFornecedor = "Galena";
  info.operador = "ana";
  info.banco = "127.0.0.1:/tmp/x.fdb";
  return info;
}

// A journal line for station "01": its key is the order, the formula and the component, with
// before and new values for lot and supplier.
TJournalRow Row(std::int64_t npedido, std::int64_t nformula, TValue loteAntes, TValue loteNovo) {
  TJournalRow row;
  row.chave = {"01", npedido, nformula, TValue{"Vitamina C"}};
  row.antes = {std::move(loteAntes), TValue{"Fagron"}};
  row.novo = {std::move(loteNovo), TValue{"Galena"}};
  return row;
}

// A folder that can be used gets the journal file beside it. Otherwise the file goes under
// XDG_DATA_HOME when that is absolute, or else under HOME's .local/share.
TEST(JournalPath, BesideTheIniUnlessTheFolderCannotBeWritten) {
  TempFolder folder;
  // This folder does not exist, which stands for a folder that cannot be written.
  const std::string missing = folder.Path() + "nao-existe/";
  struct Case { std::string pasta; std::map<std::string, std::string> env; std::string expected; };
  const Case cases[] = {
      {folder.Path(), {{"HOME", "/home/ana"}}, folder.Path() + "corrigelotes.journal"},
      {missing, {{"HOME", "/home/ana"}}, "/home/ana/.local/share/corrigelotes/corrigelotes.journal"},
      {missing, {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/dados/ana"}}, "/dados/ana/corrigelotes/corrigelotes.journal"},
      // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
      {missing, {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "dados"}}, "/home/ana/.local/share/corrigelotes/corrigelotes.journal"},
  };
  for (const Case& c : cases) {
    // Replaces the real environment with the case's map, returning nullptr for a name the map
    // lacks, as getenv does for an unset variable.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(CaminhoDoDiario(c.pasta, getenv), c.expected) << c.pasta;
  }
}

TEST(UndoJournal, KeepsRunsAndLinesWithTheirStatesNewestFirst) {
  TempFolder folder;
  // The user's data folder may not exist yet: the journal makes it.
  TUndoJournal journal(folder.Path() + "sub/pasta/corrigelotes.journal");
  // BeginRun returns the new run's id, used to address it in every later call.
  const auto first = journal.BeginRun(Correction("L1"));
  std::vector<TJournalRow> rows = {Row(1, 1, TValue{"L100"}, TValue{"L1"}), Row(1, 2, std::nullopt, TValue{"L1"})};
  journal.RecordRows(first, TOperacao::Corrigir, rows);
  // RecordRows writes an id back into each row; UpdateStates relies on these ids to find the
  // lines.
  EXPECT_NE(rows[0].id, rows[1].id);
  rows[0].estado = TRowState::Gravada;
  rows[1].estado = TRowState::Recusada;
  journal.UpdateStates(TOperacao::Corrigir, rows);
  // Ends the run with a result and its error text; the second run is left unfinished, so it stays
  // EmAndamento.
  journal.FinishRun(first, Falhou, "conexão perdida");
  const auto second = journal.BeginRun(Correction("L2"));

  // Read back through another connection, as another program would.
  TUndoJournal reader(journal.Path());
  const std::vector<TRun> runs = reader.Runs();
  ASSERT_EQ(runs.size(), 2u);
  // Runs are listed newest first, so index 0 is the second run.
  EXPECT_EQ(runs[0].id, second);
  EXPECT_EQ(runs[0].resultado, EmAndamento);
  // A run records the identity of the process that began it, which ProcessoVivo later checks.
  EXPECT_EQ(runs[0].processo, ProcessoAtual());
  EXPECT_EQ(runs[1].resultado, Falhou);
  EXPECT_EQ(runs[1].erro, "conexão perdida");
  EXPECT_EQ(runs[1].info.novoLote, "L1");
  EXPECT_EQ(runs[1].info.operador, "ana");
  // The counts come from the line states set through UpdateStates: one Gravada and one Recusada.
  EXPECT_EQ(runs[1].contagem.gravadas, 1);
  EXPECT_EQ(runs[1].contagem.recusadas, 1);
  const std::vector<TJournalRow> back = reader.Rows(runs[1]);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].chave, rows[1].chave);
  // The null lot given to Row(1, 2, ...) comes back as nullopt.
  EXPECT_EQ(back[1].antes[0], std::nullopt);  // a null stays null, not empty text
  EXPECT_EQ(back[1].novo, rows[1].novo);
  EXPECT_EQ(back[1].estado, TRowState::Recusada);

  // A later run that wrote the same row is named until its own line is undone.
  std::vector<TJournalRow> later = {Row(1, 1, TValue{"L1"}, TValue{"L2"})};
  journal.RecordRows(second, TOperacao::Corrigir, later);
  // The second run recorded key (1, 1) again, so it is named for it; key (1, 2) was written by no
  // later run.
  EXPECT_EQ(reader.LaterWriter(runs[1], rows[0].chave), second);
  EXPECT_EQ(reader.LaterWriter(runs[1], rows[1].chave), std::nullopt);
  later[0].desfazer = TUndoMark::Restaurada;
  // Marking the later line Restaurada through RecordUndo settles it, so that run is no longer
  // named.
  journal.RecordUndo(*journal.FindRun(second), later, "rui");
  EXPECT_EQ(reader.LaterWriter(runs[1], rows[0].chave), std::nullopt);
  // The undo stores the operator given to it and counts its restored lines.
  EXPECT_EQ(reader.FindRun(second)->desfeitaPor, "rui");
  EXPECT_EQ(reader.FindRun(second)->contagem.restauradas, 1);
  // An unknown run id gives nullopt rather than an error.
  EXPECT_EQ(reader.FindRun(99), std::nullopt);
}

// Reading must not create the file: unlike BeginRun, Runs and FindRun leave the disk as it was.
TEST(UndoJournal, AMissingJournalListsNothingAndIsNotCreatedByReading) {
  TempFolder folder;
  TUndoJournal journal(folder.Path() + "corrigelotes.journal");
  EXPECT_TRUE(journal.Runs().empty());
  EXPECT_EQ(journal.FindRun(1), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(journal.Path()));
}

TEST(UndoJournal, RefusesFilesItCannotUseAndNamesThem) {
  TempFolder folder;
  const std::string garbage = folder.Path() + "lixo.journal";
  // A plain text file that is not a database.
  std::ofstream(garbage) << "isto não é um diário, só texto que ocupa mais do que um cabeçalho do SQLite ocupa\n";
  const std::string newer = folder.Path() + "novo.journal";
  // A real SQLite file with user_version set to 7; the journal must refuse it just as it refuses
  // the text file.
  TSqliteDb(newer, true).Exec("pragma user_version = 7");
  for (const std::string& path : {garbage, newer}) {
    TUndoJournal journal(path);
    try {
      journal.BeginRun(Correction("L1"));
      FAIL() << path;
    } catch (const EJournalError& e) {
      // rfind with position 0 checks that the message starts with this prefix naming the file.
      EXPECT_EQ(std::string(e.what()).rfind("Diário de desfazer " + path + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(ProcessIdentity, ARunsProcessLivesOnlyAsLongAsItself) {
  // An identity is the process id followed by a space and a second field, as the substr at find('
  // ') below assumes.
  EXPECT_TRUE(ProcessoVivo(ProcessoAtual()));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Keeps the space and the second field of this process's identity, to pair them with the child's
  // id.
  const std::string itsStart = ProcessoAtual().substr(ProcessoAtual().find(' '));
  waitpid(child, nullptr, 0);
  // After waitpid the child is gone, so its id is not alive. This process's own id with "1" in the
  // second field does not match it, and text that is not numeric or is empty never counts as
  // alive.
  for (const std::string& text : {std::to_string(child) + itsStart, std::to_string(getpid()) + " 1", std::string("x y"),
                                  std::string("")})
    EXPECT_FALSE(ProcessoVivo(text)) << text;
}
}  // namespace
