// Reading the server address from TORVANIS.INI and composing the database string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Globals.h"
#include "LeIni.h"
#include "UDM.h"

namespace {
// With this 48-character key, the blank at index 48 is the skipped column; every case below builds
// its line on the key so the value starts at index 49.
const std::string Key = ChaveServidor;  // 48 characters

// One input line and its expected address; std::nullopt means the line is not taken as the key
// line at all, and `name` becomes the test's suffix.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<std::string> address;
};

class EnderecoDaLinhaTest : public testing::TestWithParam<LineCase> {};

TEST_P(EnderecoDaLinhaTest, TakesTheValueAfterTheSkippedColumn) {
  EXPECT_EQ(EnderecoDaLinha(GetParam().line), GetParam().address);
}

// Worked cut: 58 a's plus bcdef is 63 characters, and keeping 60 leaves 58 a's and bc. In the next
// case the 60th character is the blank before tail, so trimming removes it. A key with other case,
// or one dot fewer or more, is rejected.
INSTANTIATE_TEST_SUITE_P(
    Lines, EnderecoDaLinhaTest,
    testing::Values(
        LineCase{"Plain", Key + " 192.168.0.10", "192.168.0.10"},
        LineCase{"NoBlankInColumn49LosesFirstChar", Key + "192.168.0.10", "92.168.0.10"},
        LineCase{"BlanksAroundAreRemoved", Key + "    servidor   ", "servidor"},
        LineCase{"TabAfterAddressIsKept", Key + " servidor\t  ", "servidor\t"},
        LineCase{"LeadingTabIsKept", Key + " \tservidor", "\tservidor"},
        LineCase{"ValueCutTo60BeforeTrimming", Key + " " + std::string(58, 'a') + "bcdef", std::string(58, 'a') + "bc"},
        LineCase{"CutKeepsInnerBlanksThenTrims", Key + " " + std::string(59, 'x') + " tail", std::string(59, 'x')},
        LineCase{"AllBlankValue", Key + "      ", ""},
        LineCase{"KeyOnly", Key, ""},
        LineCase{"KeyAndSkippedColumnOnly", Key + " ", ""},
        LineCase{"LowerCaseKey", "ip do servidor central.........................: host", std::nullopt},
        LineCase{"TwentyFourDots", "IP DO SERVIDOR CENTRAL........................: host", std::nullopt},
        LineCase{"TwentySixDots", "IP DO SERVIDOR CENTRAL..........................: host", std::nullopt},
        LineCase{"ShorterThanKey", "IP DO SERVIDOR CENTRAL", std::nullopt},
        LineCase{"Empty", "", std::nullopt},
        LineCase{"OtherLine", "[GERAL]", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the blank counts as a space here: tabs at either end stay, as the tab cases above also
// expect.
TEST(TiraBrancos, DropsOnlySpacesAtBothEnds) {
  EXPECT_EQ(TiraBrancos("  a b  "), "a b");
  EXPECT_EQ(TiraBrancos("\ta\t"), "\ta\t");
  EXPECT_EQ(TiraBrancos("     "), "");
  EXPECT_EQ(TiraBrancos(""), "");
}

// The same file is read with each line end; the second key line must replace the first, and the
// unrelated line between them changes nothing.
TEST(EnderecoNoIni, LastKeyLineWinsWhateverTheLineEnds) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::istringstream ini("[TORVANIS]" + std::string(end) + Key + " primeiro" + end + "OUTRA=1" + end + Key +
                           " segundo" + end);
    EXPECT_EQ(EnderecoNoIni(ini), "segundo") << "line end " << int(end[0]);
  }
}

// A final line with no line end must still be read as a line.
TEST(EnderecoNoIni, LastLineWithoutLineEndCounts) {
  std::istringstream ini("x\r\n" + Key + " 10.0.0.1");
  EXPECT_EQ(EnderecoNoIni(ini), "10.0.0.1");
}

// Since only blanks are trimmed, this passes only if the carriage return is dropped when the line
// is split, before the value is cut and trimmed.
TEST(EnderecoNoIni, CarriageReturnIsNotPartOfTheAddress) {
  std::istringstream ini(Key + " 10.0.0.1   \r\n");
  EXPECT_EQ(EnderecoNoIni(ini), "10.0.0.1");
}

TEST(EnderecoNoIni, NoKeyLineGivesNothing) {
  std::istringstream ini("[TORVANIS]\r\nIP=10.0.0.1\r\n");
  EXPECT_EQ(EnderecoNoIni(ini), std::nullopt);
}

class LeIniTest : public testing::Test {
 protected:
  // Each test gets a folder named by the process id and starts with IPServidor cleared, so a value
  // left by an earlier test cannot pass for one just read.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("leini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    IPServidor.clear();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Folder() const { return folder_.string() + "/"; }
  // Binary mode writes the tests' \r\n line ends unchanged.
  void WriteIni(const std::string& text) const { std::ofstream(folder_ / NomeIni, std::ios::binary) << text; }

  std::filesystem::path folder_;
};

TEST_F(LeIniTest, ReadsTheAddressBesideTheProgram) {
  WriteIni("[TORVANIS]\r\n" + Key + " 192.168.1.5\r\n");
  LeIniDaPasta(Folder());
  EXPECT_EQ(PastaExe, Folder());
  EXPECT_EQ(IPServidor, "192.168.1.5");
}

TEST_F(LeIniTest, NoKeyLeavesTheAddressEmpty) {
  WriteIni("[TORVANIS]\n");
  LeIniDaPasta(Folder());
  EXPECT_EQ(IPServidor, "");
}

// EXPECT_EXIT runs the call in a child process; the message must appear on standard error, and the
// child must exit with code 0.
TEST_F(LeIniTest, MissingFileShowsTheMessageAndEndsWithCodeZero) {
  EXPECT_EXIT(LeIniDaPasta(Folder()), testing::ExitedWithCode(0),
              "Arquivo TORVANIS.INI não encontrado. Execute o programa Sorlind.exe para criá-lo.");
}

// A folder of the file's name is no file: the same message, not an input/output error.
TEST_F(LeIniTest, FolderInPlaceOfTheFileCountsAsMissing) {
  std::filesystem::create_directory(folder_ / NomeIni);
  // The existence check must reject a directory, not only a missing path.
  EXPECT_FALSE(IniFileExists(Folder() + NomeIni));
  EXPECT_EXIT(LeIniDaPasta(Folder()), testing::ExitedWithCode(0),
              "Arquivo TORVANIS.INI não encontrado. Execute o programa Sorlind.exe para criá-lo.");
}

TEST_F(LeIniTest, UnreadableFileRaisesAnInputOutputError) {
  std::filesystem::create_symlink(NomeIni, folder_ / NomeIni);  // a link to itself: there, but unreadable
  // The earlier value must survive the exception, so the error comes before IPServidor is
  // assigned.
  IPServidor = "anterior";
  EXPECT_THROW(LeIniDaPasta(Folder()), EInOutError);
  EXPECT_EQ(IPServidor, "anterior");
}

TEST(PastaDoExecutavel, EndsWithSeparatorAndHoldsTheProgram) {
  const std::string pasta = PastaDoExecutavel();
  ASSERT_FALSE(pasta.empty());
  EXPECT_EQ(pasta.back(), '/');
  // The folder joined with the program's own name must name an existing file.
  EXPECT_TRUE(std::filesystem::exists(pasta + NomeDoExecutavel()));
}

TEST(StringDoBanco, AppendsTheFixedPath) {
  EXPECT_EQ(StringDoBanco("192.168.0.10"), "192.168.0.10:C:\\torvanis\\dados\\torvanis.bd");
  EXPECT_EQ(StringDoBanco(""), ":C:\\torvanis\\dados\\torvanis.bd");
  // The 90-character address plus the 30-character fixed suffix would make 120; expecting 110
  // holds the composed string to 110 characters.
  EXPECT_EQ(StringDoBanco(std::string(90, 'h')).size(), 110u);
}

TEST(DataModuleCreate, ReplacesTheStoredDatabaseLine) {
  TDM dm;
  dm.DataModuleCreate("10.1.1.1");
  EXPECT_FALSE(dm.SQLConnection1.Connected());
  int databaseLines = 0;
  // Counting every case-insensitive match checks that the Database entry is replaced rather than
  // added beside the stored one.
  for (const auto& [name, value] : dm.SQLConnection1.Params.Items())
    if (SameText(name, "Database")) {
      ++databaseLines;
      EXPECT_EQ(value, "10.1.1.1:C:\\torvanis\\dados\\torvanis.bd");
    }
  EXPECT_EQ(databaseLines, 1);
  EXPECT_EQ(dm.SQLConnection1.Params.Value("User_Name"), "sysdba");
  EXPECT_EQ(dm.SQLConnection1.Params.Value("Password"), "quelbarin");
}
}  // namespace
