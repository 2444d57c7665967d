// The command-line mode: its arguments, and the operations run through the window's logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "DataSQL.h"
#include "PharmacyFixture.h"
#include "Unit1.h"
#include "UndoJournal.h"

namespace {
using Args = std::vector<std::string>;

// Options may come in any order, and an empty --lote is accepted as an empty lot.
TEST(ParseCommandLine, ReadsBothOperations) {
  TCommandLine c = ParseCommandLine({"--corrigir", "--materia", "vitamina c", "--de", "01/03/24", "--ate", "31/03/24",
                                     "--lote", "", "--fornecedor", "Galena"});
  EXPECT_EQ(c.operation, TCommandLine::TOperation::Corrigir);
  EXPECT_EQ(c.materia, "vitamina c");
  EXPECT_EQ(c.lote, "");
  EXPECT_EQ(c.fornecedor, "Galena");
  c = ParseCommandLine({"--de", "1/3/24", "--redatar", "--ate", "31/3/24", "--materia", "x", "--nova-data", "1/5/24"});
  EXPECT_EQ(c.operation, TCommandLine::TOperation::Redatar);
  EXPECT_EQ(c.novaData, "1/5/24");
  EXPECT_EQ(ParseCommandLine({"--help"}).operation, TCommandLine::TOperation::Ajuda);
  // --desfazer takes the run's number as an integer.
  c = ParseCommandLine({"--desfazer", "12"});
  EXPECT_EQ(c.operation, TCommandLine::TOperation::Desfazer);
  EXPECT_EQ(c.execucao, 12);
  EXPECT_EQ(ParseCommandLine({"--execucoes"}).operation, TCommandLine::TOperation::Execucoes);
}

TEST(ParseCommandLine, RefusesIncompleteOrMixedCommands) {
  // Each case lacks a required option, mixes operations, repeats an option, or leaves one without
  // its value. Others give an unknown option, a run number that is not a positive integer in
  // range, or an extra argument.
  const Args cases[] = {
      {},
      {"--materia", "x"},
      {"--corrigir", "--redatar"},
      {"--corrigir", "--materia", "x", "--de", "1/1/24", "--ate", "2/1/24", "--lote", "L"},
      {"--redatar", "--materia", "x", "--de", "1/1/24", "--ate", "2/1/24"},
      {"--redatar", "--materia", "x", "--de", "1/1/24", "--ate", "2/1/24", "--nova-data", "3/1/24", "--lote", "L"},
      {"--corrigir", "--materia"},
      {"--corrigir", "--materia", "x", "--materia", "y"},
      {"--corrigir", "--bogus"},
      {"--desfazer"},
      {"--desfazer", "x"},
      {"--desfazer", "0"},
      {"--desfazer", "-1"},
      {"--desfazer", "99999999999999999999"},
      {"--desfazer", "3", "4"},
      {"--execucoes", "--corrigir"},
      {"--corrigir", "--execucoes"},
      {"--redatar", "--desfazer", "3"},
  };
  // The printed arguments tell which case failed to throw.
  for (const Args& args : cases) EXPECT_THROW(ParseCommandLine(args), EUsageError) << testing::PrintToString(args);
}

// Runs the operations in-process against the fixture's database, through the globals the program's
// code reads.
class CommandLineRunTest : public PharmacyFixture {
 protected:
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    Diario = &journal_;
    NomeFornecedor.clear();
    // Dates are read day first with '/', as these tests type them.
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
  }
  void TearDown() override {
    Diario = nullptr;
    DM = nullptr;
    // Removed so each test starts with a new journal whose runs number from 1.
    std::filesystem::remove(journal_.Path());
    PharmacyFixture::TearDown();
  }
  int Run(const Args& args) {
    // Both streams are emptied so each call's output is checked alone.
    out_.str("");
    err_.str("");
    return RunOperation(ParseCommandLine(args), out_, err_);
  }
  // Counts the rows holding L-CLI, the lot these tests write.
  std::string Changed() { return db_->Scalar("select count(*) from COMPEDID where LOTE = 'L-CLI'"); }

  std::ostringstream out_, err_;
  // The process id and test name keep each test's journal file apart.
  TUndoJournal journal_{testing::TempDir() + "commandline-" + std::to_string(getpid()) + "-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name() + ".journal"};
};

TEST_F(CommandLineRunTest, CorrectsThroughTheWindowsLogic) {
  // Upper-case name and a four-digit end year still find the same material and the same March.
  EXPECT_EQ(Run({"--corrigir", "--materia", "VITAMINA C", "--de", "1/3/24", "--ate", "31/3/2024", "--lote", "L-CLI",
                 "--fornecedor", "Fagron"}),
            0)
      << err_.str();
  // The report ends with the journal's run number and the command that undoes it.
  EXPECT_EQ(out_.str(),
            "N. Pedido: 01.1            Qde. pedidos alterados: 0\n"
            "N. Pedido: 01.2            Qde. pedidos alterados: 2\n"
            "3 registros foram alterados\n"
            "Execução 1 — desfazer com corrigelotes --desfazer 1\n"
            "Procedimento concluído\n");
  EXPECT_EQ(db_->Scalar("select count(*) from COMPEDID where LOTE = 'L-CLI' and FORNECEDOR = 'Fagron'"), "3");
}

TEST_F(CommandLineRunTest, RefusesUnknownNamesAndWritesNothing) {
  struct Case { const char* materia; const char* fornecedor; const char* error; };
  const Case cases[] = {
      {"Vitamina", "Galena", "Matéria prima não encontrada: \"Vitamina\"\n"},
      {"vitamina c", "galena", "Fornecedor não encontrado: \"galena\"\n"},
      {"vitamina c", "", "Fornecedor não encontrado: \"\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"--corrigir", "--materia", c.materia, "--de", "1/3/24", "--ate", "31/3/24", "--lote", "L-CLI",
                   "--fornecedor", c.fornecedor}),
              1);
    EXPECT_EQ(err_.str(), c.error);
    EXPECT_EQ(out_.str(), "");
    // A refused command leaves these datasets closed.
    EXPECT_FALSE(dm_->Componentes.Active());
    EXPECT_FALSE(dm_->Forneced.Active());
  }
  // None of the three refusals wrote a row.
  EXPECT_EQ(Changed(), "0");
}

TEST_F(CommandLineRunTest, RedatesAndReportsABadDate) {
  // 30 April exists but 31 April does not, so the first call fails with status 1 and changes
  // nothing.
  EXPECT_EQ(Run({"--redatar", "--materia", "vitamina c", "--de", "1/3/24", "--ate", "31/3/24", "--nova-data", "31/4/24"}), 1);
  EXPECT_EQ(err_.str(), "'31/4/24' is not a valid date and time\n");
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATA_CONF_ENTREGA is not null"), "0");

  EXPECT_EQ(Run({"--redatar", "--materia", "vitamina c", "--de", "1/3/24", "--ate", "31/3/24", "--nova-data", "30/4/24"}), 0);
  // Still run 1: the refused date never reached the journal.
  EXPECT_EQ(out_.str(), "Execução 1 — desfazer com corrigelotes --desfazer 1\nProcedimento concluído\n");
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATAPEDIDO = '2024-04-30' and DATA_CONF_ENTREGA is not null"), "2");
}

// A year of three or four digits is the year typed: no order of another century moves.
TEST_F(CommandLineRunTest, LongYearsStayInTheirCentury) {
  struct Case { const char* de; const char* ate; const char* changed; };
  const Case cases[] = {
      {"01/03/1924", "31/03/1924", "0"},
      {"01/01/2123", "31/12/2123", "0"},
      {"01/03/924", "31/03/924", "0"},
      {"01/03/2024", "31/03/2024", "3"},
  };
  for (const Case& c : cases) {
    // Every lot is reset before each case, so Changed counts only that case's rows.
    db_->Admin().ExecuteDirect("update COMPEDID set LOTE = 'L0'");
    EXPECT_EQ(Run({"--corrigir", "--materia", "Vitamina C", "--de", c.de, "--ate", c.ate, "--lote", "L-CLI",
                   "--fornecedor", "Galena"}),
              0)
        << err_.str();
    EXPECT_EQ(Changed(), c.changed) << c.de;
  }
  // Re-dating within 1924 finds no order and confirms none.
  EXPECT_EQ(Run({"--redatar", "--materia", "Vitamina C", "--de", "01/03/1924", "--ate", "31/03/1924", "--nova-data",
                 "01/01/2025"}),
            0);
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATA_CONF_ENTREGA is not null"), "0");
  EXPECT_EQ(Run({"--redatar", "--materia", "Vitamina C", "--de", "01/03/2024", "--ate", "31/03/2024", "--nova-data",
                 "02/01/2125"}),
            0);
  // A new date in 2125 is stored as typed, not moved back a century.
  EXPECT_EQ(db_->Scalar("select list(distinct DATAPEDIDO) from PEDIDOS where DATA_CONF_ENTREGA is not null"), "2125-01-02");
}

// A stored name that capitalisation would change is taken when typed exactly as stored;
// any other spelling is capitalised as the window does.
TEST_F(CommandLineRunTest, StoredNameIsTakenAsTyped) {
  db_->Admin().ExecuteDirect("insert into COMPONEN (CODIGO, COMPONENTE) values ('006', 'Coenzima Q10')");
  db_->Admin().ExecuteDirect(
      "insert into COMPEDID (ESTACAO, NPEDIDO, NFORMULA, COMPONENTE, LOTE) values ('01', 2, 3, 'Coenzima Q10', 'L7')");
  struct Case { const char* materia; int code; const char* changed; const char* error; };
  // Changed is cumulative: the exact name changes its one row, then vitamina c adds 3, for 4.
  const Case cases[] = {
      {"coenzima q10", 1, "0", "Matéria prima não encontrada: \"Coenzima q10\"\n"},
      {"Coenzima Q10", 0, "1", ""},
      {"vitamina c", 0, "4", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"--corrigir", "--materia", c.materia, "--de", "1/3/24", "--ate", "31/3/24", "--lote", "L-CLI",
                   "--fornecedor", "Galena"}),
              c.code)
        << c.materia;
    EXPECT_EQ(err_.str(), c.error) << c.materia;
    EXPECT_EQ(Changed(), c.changed) << c.materia;
  }
}

namespace {
// The whole file as text; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// The program itself: help and a bad command line, with their exit codes and streams.
TEST(CorrigelotesProgram, HelpAndUsageErrors) {
  // The shell sends the program's streams into these files, and WEXITSTATUS takes the exit code
  // out of system's status.
  const std::string out = testing::TempDir() + "cl-out.txt", err = testing::TempDir() + "cl-err.txt";
  auto run = [&](const std::string& args) {
    const int status = std::system((std::string(CORRIGELOTES) + " " + args + " >" + out + " 2>" + err).c_str());
    return WEXITSTATUS(status);
  };
  auto read = ReadAll;
  EXPECT_EQ(run("--help"), 0);
  // rfind at position 0 tests that the text starts with the prefix.
  EXPECT_EQ(read(out).rfind("uso: corrigelotes --corrigir --materia NOME", 0), 0u);
  // A usage error exits 2, prints nothing on stdout, and starts stderr with the program's name and
  // the reason, then the usage.
  EXPECT_EQ(run("--corrigir --materia x"), 2);
  EXPECT_EQ(read(out), "");
  EXPECT_EQ(read(err).rfind("corrigelotes: falta --de\nuso:", 0), 0u) << read(err);
  EXPECT_EQ(run("--desfazer um"), 2);
  EXPECT_EQ(read(err).rfind("corrigelotes: --desfazer precisa do número de uma execução (veja --execucoes), não \"um\"\nuso:", 0), 0u)
      << read(err);
  // The journal lives beside TORVANIS.INI; listing it writes nothing.
  EXPECT_EQ(run("--execucoes"), 0) << read(err);
  const std::string folder = std::filesystem::path(CORRIGELOTES).parent_path().string();
  // The listing starts with the journal's path, in the program's own folder.
  EXPECT_EQ(read(out).rfind("Diário: " + folder + "/corrigelotes.journal\n", 0), 0u) << read(out);
  // Anything the program does not know gets the usage, not the window.
  for (const char* args : {"--anything", "-x", "janela"}) {
    EXPECT_EQ(run(args), 2) << args;
    EXPECT_EQ(read(out), "") << args;
    EXPECT_EQ(read(err).rfind("corrigelotes: argumento desconhecido: " + std::string(args) + "\nuso:", 0), 0u)
        << read(err);
  }
}

// Without a display the window cannot open: one line that says so, and status 2 (not
// the toolkit's abort with a core file).
TEST(CorrigelotesProgram, NoDisplaySaysSoInOneLine) {
  const std::string err = testing::TempDir() + "cl-nodisplay.txt";
  // Each environment leaves the window no display: none set, an X display with nothing listening,
  // or the X platform forced with no display.
  const char* environments[] = {
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
      "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9876",  // nothing listens there
      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb",
  };
  for (const char* environment : environments) {
    // stdin is empty and stdout is dropped; only stderr is kept.
    const int status = std::system((std::string(environment) + " " + CORRIGELOTES + " </dev/null >/dev/null 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << environment;
    EXPECT_EQ(WEXITSTATUS(status), 2) << environment;
    const std::string text = ReadAll(err);
    EXPECT_EQ(text.rfind("corrigelotes: ", 0), 0u) << text;
    EXPECT_NE(text.find("tela"), std::string::npos) << text;
    // Exactly one newline, so the message is a single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// A folder named TORVANIS.INI beside the program is no INI file.
TEST(CorrigelotesProgram, FolderInPlaceOfTheIniIsAMissingIni) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / ("cl-ini-" + std::to_string(getpid()));
  // A directory takes the INI's name next to a copy of the program, so the program's look beside
  // itself finds a folder.
  std::filesystem::create_directories(folder / "TORVANIS.INI");
  std::filesystem::copy_file(CORRIGELOTES, folder / "corrigelotes");
  const std::string err = (folder / "err.txt").string();
  const int status = std::system(((folder / "corrigelotes").string() +
                                  " --redatar --materia x --de 1/1/24 --ate 2/1/24 --nova-data 3/1/24 2>" + err)
                                     .c_str());
  // Exit 1, the status of a failed operation, not the usage error's 2.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll(err), "Arquivo TORVANIS.INI não encontrado. Execute o programa Sorlind.exe para criá-lo.\n");
  std::filesystem::remove_all(folder);
}
}  // namespace
