// The command-line mode: its arguments, and the operations run through the window's logic.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "DataSQL.h"
#include "PharmacyFixture.h"
#include "Unit1.h"

namespace {
using Args = std::vector<std::string>;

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
}

TEST(ParseCommandLine, RefusesIncompleteOrMixedCommands) {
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
  };
  for (const Args& args : cases) EXPECT_THROW(ParseCommandLine(args), EUsageError) << testing::PrintToString(args);
}

class CommandLineRunTest : public PharmacyFixture {
 protected:
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    NomeFornecedor.clear();
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
  }
  void TearDown() override {
    DM = nullptr;
    PharmacyFixture::TearDown();
  }
  int Run(const Args& args) {
    out_.str("");
    err_.str("");
    return RunOperation(ParseCommandLine(args), out_, err_);
  }
  std::string Changed() { return db_->Scalar("select count(*) from COMPEDID where LOTE = 'L-CLI'"); }

  std::ostringstream out_, err_;
};

TEST_F(CommandLineRunTest, CorrectsThroughTheWindowsLogic) {
  EXPECT_EQ(Run({"--corrigir", "--materia", "VITAMINA C", "--de", "1/3/24", "--ate", "31/3/2024", "--lote", "L-CLI",
                 "--fornecedor", "Fagron"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(),
            "N. Pedido: 01.1            Qde. pedidos alterados: 0\n"
            "N. Pedido: 01.2            Qde. pedidos alterados: 2\n"
            "3 registros foram alterados\n"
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
    EXPECT_FALSE(dm_->Componentes.Active());
    EXPECT_FALSE(dm_->Forneced.Active());
  }
  EXPECT_EQ(Changed(), "0");
}

TEST_F(CommandLineRunTest, RedatesAndReportsABadDate) {
  EXPECT_EQ(Run({"--redatar", "--materia", "vitamina c", "--de", "1/3/24", "--ate", "31/3/24", "--nova-data", "31/4/24"}), 1);
  EXPECT_EQ(err_.str(), "'31/4/24' is not a valid date and time\n");
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATA_CONF_ENTREGA is not null"), "0");

  EXPECT_EQ(Run({"--redatar", "--materia", "vitamina c", "--de", "1/3/24", "--ate", "31/3/24", "--nova-data", "30/4/24"}), 0);
  EXPECT_EQ(out_.str(), "Procedimento concluído\n");
  EXPECT_EQ(db_->Scalar("select count(*) from PEDIDOS where DATAPEDIDO = '2024-04-30' and DATA_CONF_ENTREGA is not null"), "2");
}

// The program itself: help and a bad command line, with their exit codes and streams.
TEST(CorrigelotesProgram, HelpAndUsageErrors) {
  const std::string out = testing::TempDir() + "cl-out.txt", err = testing::TempDir() + "cl-err.txt";
  auto run = [&](const std::string& args) {
    const int status = std::system((std::string(CORRIGELOTES) + " " + args + " >" + out + " 2>" + err).c_str());
    return WEXITSTATUS(status);
  };
  auto read = [](const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(read(out).rfind("uso: corrigelotes --corrigir --materia NOME", 0), 0u);
  EXPECT_EQ(run("--corrigir --materia x"), 2);
  EXPECT_EQ(read(out), "");
  EXPECT_EQ(read(err).rfind("corrigelotes: falta --de\nuso:", 0), 0u) << read(err);
}
}  // namespace
