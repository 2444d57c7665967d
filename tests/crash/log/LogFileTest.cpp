// The log file: reports stored and read back by the reading rule, the maximum count,
// fields read, compared and written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "capture/engine/Warnings.h"
#include "encodings/Base64.h"
#include "log/EncipheredNames.h"
#include "log/LogFile.h"
#include "log/LogStep.h"
#include "log/LogSections.h"
#include "log/LogXml.h"
#include "encodings/NameCipher.h"
#include "log/XmlItem.h"
#include "report/ReportBuilder.h"
#include "ReportFixtures.h"

using namespace dz;

namespace {
// A report with id `id`, a two-line message in 2.6, and 2.8 hidden.
std::string Report(const std::string& id) {
  // Options built from an empty string; they are needed only to call BuildReport.
  TVaviroModuleOptions o("");
  TReportSnapshot s;
  // Items not set below keep their fixture values, which the tests read as "v" plus the item
  // number, such as "v2.9".
  s.General = FixedItems();
  for (TGeneralItem& item : s.General) {
    if (item.number == "2.7") item.value = id;
    // The CR LF inside the message exercises the multi-line encoding that ReadField and the XML
    // conversion undo.
    if (item.number == "2.6") item.value = "Falhou: disco\r\ncheio";
    // Hiding 2.8 leaves no line for it, so writing a count later has to insert one.
    if (item.number == "2.8") item.visible = false;
  }
  return BuildReport(s, o).FullReportText;
}

// The process id keeps parallel runs from sharing a log file.
std::string Path(const std::string& name) { return testing::TempDir() + name + "-" + std::to_string(getpid()) + ".dzl"; }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogFile, ReportsRoundTripOldestFirstAndTheMaximumDropsTheOldest) {
  const std::string path = Path("round");
  std::remove(path.c_str());
  {
    TLogFile log(path);
    EXPECT_EQ(log.ReportCount(), 0);
    // A maximum of 32 is far above three, so all three reports are kept.
    for (const char* id : {"AAAA", "BBBB", "CCCC"}) log.AddReport(Report(id), 32);
    ASSERT_NO_THROW(log.SaveLog());
  }
  TLogFile log(path);
  ASSERT_EQ(log.ReportCount(), 3);
  EXPECT_EQ(log.ReadField("2.7", 0), "AAAA");
  EXPECT_EQ(log.ReadField("2.7", 2), "CCCC");
  // The version is read from the report's first line.
  EXPECT_EQ(log.ReportVersion(0), "6.1.01 RC 1");
  EXPECT_EQ(log.Reports[0].rfind("DidaziZez 6.1.01 RC 1\r\n", 0), 0u);
  // With a maximum of 3 and three reports already stored, the oldest (AAAA) is dropped. BBBB moves
  // to index 0.
  log.AddReport(Report("DDDD"), 3);
  ASSERT_EQ(log.ReportCount(), 3);
  EXPECT_EQ(log.ReadField("2.7", 0), "BBBB");
  // A negative maximum sets no limit, so the count grows from 3 to 4.
  log.AddReport(Report("EEEE"), -1);
  EXPECT_EQ(log.ReportCount(), 4);
  for (int maximum : {1, 0}) {  // both keep only the newest
    log.AddReport(Report("FFFF"), maximum);
    ASSERT_EQ(log.ReportCount(), 1) << maximum;
    EXPECT_EQ(log.ReadField("2.7", 0), "FFFF");
  }
  std::remove(path.c_str());
}

TEST(LogFile, LoneLineFeedsAndAMissingEndAreRead) {
  const std::string one = Report("AAAA"), two = Report("BBBB");
  // Reports in a log are separated by four CR LF pairs. Here every CR is then removed, so parsing
  // sees only lone line feeds.
  std::string lf = one + "\r\n\r\n\r\n\r\n" + two;
  // Erasing one character at each match removes the CR and keeps the LF. The next search starts at
  // that LF, which cannot begin another "\r\n".
  for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;) lf.erase(at, 1);
  const std::vector<std::string> reports = TLogFile::ParseLog(lf);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].rfind("DidaziZez", 0), 0u);
  EXPECT_EQ(reports[0].find('\n'), reports[0].find("\r\n") + 1) << "every break becomes CR LF";

  // Written back, the stray breaks stay CR LF.
  const std::string path = Path("lf");
  std::ofstream(path, std::ios::binary) << lf;
  TLogFile log(path);
  log.SaveLog();
  const std::string text = FileText(path);
  std::size_t lone = 0;
  // Counts line feeds anywhere in the saved file that have no CR right before them.
  for (std::size_t i = 0; i < text.size(); ++i) lone += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  EXPECT_EQ(lone, 0u);
  EXPECT_EQ(TLogFile(path).ReadField("2.7", 1), "BBBB");
  std::remove(path.c_str());
  // Text without a report table yields no reports, whether it is short or contains a full
  // separator.
  EXPECT_EQ(TLogFile::ParseLog("short").size(), 0u);
  EXPECT_EQ(TLogFile::ParseLog("no report here at all\r\n\r\n\r\n\r\n").size(), 0u) << "pieces without a table go";
}

TEST(LogFile, FieldsAreReadComparedAndWritten) {
  TLogFile log(Path("fields"));
  log.AddReport(Report("AAAA"), -1);
  log.AddReport(Report("1F2E"), -1);
  log.AddReport(Report("AAAA"), -1);
  EXPECT_EQ(log.ReadField("2.6", 1), "Falhou: disco\r\ncheio") << "the multi-line encoding is undone";
  EXPECT_EQ(log.FindByField("2.7", "AAAA"), 2) << "the last match";
  EXPECT_EQ(log.FindByField("2.7", "1F2E"), 1);
  EXPECT_EQ(log.FindByField("2.7", "1F2"), -1) << "the whole value must match";
  EXPECT_EQ(log.FindByField("2.6", "Falhou: disco\r\ncheio"), 2);
  // An index past the last report reads as an empty string instead of failing.
  EXPECT_EQ(log.ReadField("2.7", 7), "");

  // The last argument is the label written beside the value. Replacing an existing value leaves
  // the neighbouring items alone.
  log.WriteField("2.7", "9999", 1, "ID");
  EXPECT_EQ(log.ReadField("2.7", 1), "9999");
  EXPECT_EQ(log.ReadField("2.9", 1), "v2.9") << "the next item is kept";
  // The hidden count is inserted after the last item of its group, aligned with it.
  EXPECT_EQ(log.ReadField("2.8", 0), "");
  // Writing the hidden 2.8 inserts a new "Count" line after 2.10, the last item of group 2, padded
  // so its colon lines up.
  log.WriteField("2.8", "2", 0, "Count");
  EXPECT_EQ(log.ReadField("2.8", 0), "2");
  EXPECT_NE(log.Reports[0].find("\r\n  2.10 Note         : v2.10\r\n  2.8 Count         : 2\r\n\r\nUser:"), std::string::npos)
      << log.Reports[0].substr(0, 1200);
  log.WriteField("9.1", "x", 0, "Nothing");  // no such group: nothing changes
  EXPECT_EQ(log.ReadField("9.1", 0), "");
}

TEST(LogFile, SavingLeavesOutTheFinalBreakAfterABrokenReport) {
  const std::string path = Path("tail");
  TLogFile log(path);
  log.AddReport(Report("AAAA"), -1);
  ASSERT_NO_THROW(log.SaveLog());
  const std::string text = FileText(path);
  // The saved file ends in three CR LF pairs, not five. Reading it back still finds the one
  // report.
  EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
  EXPECT_NE(text.substr(text.size() - 10), std::string("\r\n\r\n\r\n\r\n\r\n"));
  EXPECT_EQ(TLogFile(path).ReportCount(), 1);
  std::remove(path.c_str());
}

TEST(LogFile, SavingReplacesTheFileWholeThroughALinkKeepingItsMode) {
  const std::string target = Path("target"), link = Path("link");
  std::remove(target.c_str());
  std::remove(link.c_str());
  // ItemSeparator closes the earlier report, so it parses as index 0 and the new report becomes
  // index 1.
  std::ofstream(target) << Report("OLD0") + ItemSeparator;  // an earlier log
  ::chmod(target.c_str(), 0640);
  // The log is opened through a symlink, to show that saving rewrites the target and not the link.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  TLogFile log(link);
  log.AddReport(Report("AAAA"), -1);
  log.SaveLog();
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(TLogFile(target).ReadField("2.7", 1), "AAAA");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The target's permission bits, set to 0640 above, survive the rewrite.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  const std::string folder = std::filesystem::path(target).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().string().find(target + "."), std::string::npos) << "no temporary file is left";
  std::remove(link.c_str());
  std::remove(target.c_str());
}
}  // namespace

namespace {
TEST(LogStep, ALogOfAnotherVersionIsDeletedAndRepeatsAreCounted) {
  const std::string path = Path("version");
  {
    TLogFile log(path);
    log.AddReport(Report("AAAA"), -1);  // version "v1.3"
    ASSERT_NO_THROW(log.SaveLog());
  }
  // The stored report has the same version, so the log stays.
  DeleteLogOnVersionChange(path, "v1.3");
  EXPECT_EQ(TLogFile(path).ReportCount(), 1) << "same version: kept";
  // Each counted check that finds AAAA raises its 2.8. Two such checks take it to 3, while BBBB
  // matches nothing and returns false.
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", true));
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", true));
  EXPECT_FALSE(CheckLogDuplicate(path, "BBBB", true));
  EXPECT_EQ(TLogFile(path).ReadField("2.8", 0), "3") << "a hidden count starts at 1 and goes up";
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", false));
  EXPECT_EQ(TLogFile(path).ReadField("2.8", 0), "3") << "checking without counting changes nothing";
  // A different version string deletes the log file.
  DeleteLogOnVersionChange(path, "2.0");
  EXPECT_FALSE(std::ifstream(path).good()) << "another version: deleted";
}
}  // namespace

namespace {
TEST(DzToolLog, ListsTheReportsOldestFirst) {
  const std::string path = Path("listing");
  {
    TLogFile log(path);
    log.AddReport(Report("AAAA"), -1);
    log.AddReport(Report("BBBB"), -1);
    // BBBB gets a count of 5. AAAA has no 2.8 and is listed below as Count=1.
    log.WriteField("2.8", "5", 1, "Count");
    ASSERT_NO_THROW(log.SaveLog());
  }
  const std::string out = path + ".txt";
  // DZTOOL is the tool's path given to the test build; its log command prints one line per report,
  // oldest first.
  ASSERT_EQ(std::system((std::string(DZTOOL) + " log " + path + " > " + out).c_str()), 0);
  EXPECT_EQ(FileText(out),
            "ID=AAAA Count=1 Date=v2.1 Type=v2.5 Message=Falhou: disco cheio\n"
            "ID=BBBB Count=5 Date=v2.1 Type=v2.5 Message=Falhou: disco cheio\n");
  // A missing log and an unknown option must each end with a non-zero status.
  EXPECT_NE(std::system((std::string(DZTOOL) + " log " + path + ".missing 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((std::string(DZTOOL) + " log " + path + " --bogus 2>/dev/null").c_str()), 0);

  // The --xml output must match the fixture XML byte for byte.
  ASSERT_EQ(std::system((std::string(DZTOOL) + " log --xml " + FIXTURES + "fixture.dzl > " + out).c_str()), 0);
  EXPECT_EQ(FileText(out), FileText(std::string(FIXTURES) + "fixture.xml"));
  std::remove(path.c_str());
  std::remove(out.c_str());
}
}  // namespace

namespace {
TEST(XmlItem, ElementsNestWithIndentAndEscapedAttributes) {
  // Escaped characters become decimal references padded to three digits, such as '<' as &#060;.
  // Larger code points, such as 8364, keep all their digits.
  const std::pair<const char*, const char*> cases[] = {
      {"a<b>&\"c'", "a&#060;b&#062;&#038;&#034;c&#039;"}, {"tab\tend", "tab&#009;end"}, {"\xE7", "&#231;"}, {"plain", "plain"},
      // UTF-8 text gives one reference per character; a stray byte stays one character.
      {"a\xC3\xA7\xC3\xBA", "a&#231;&#250;"}, {"\xE2\x82\xAC", "&#8364;"}, {"\xC3(", "&#195;("}, {"\x7F", "&#127;"}};
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(XmlEscape(raw), escaped) << raw;

  // Each child is indented two spaces deeper than its parent and lines end in CR LF. An element
  // with no children closes itself with "/>".
  TXMLItem log("Log");
  log.AddAttribute("Version", "6.1.01 RC 1");
  TXMLItem& general = log.AddChild("General");
  TXMLItem& group = general.AddChild("Group");
  group.AddAttribute("ID", "2");
  group.AddChild("Line").AddAttribute("Value", "x<y");
  log.AddChild("Modules");
  // AddChild sets the child's Parent and returns a reference to the child. That is what lets a
  // call like AddChild(...).AddAttribute(...) work.
  EXPECT_EQ(group.Parent, &general);
  EXPECT_EQ(log.AsText(),
            "<Log Version=\"6.1.01 RC 1\">\r\n"
            "  <General>\r\n"
            "    <Group ID=\"2\">\r\n"
            "      <Line Value=\"x&#060;y\"/>\r\n"
            "    </Group>\r\n"
            "  </General>\r\n"
            "  <Modules/>\r\n"
            "</Log>\r\n");
}
}  // namespace

namespace {
TEST(LogXml, TheGeneralSectionBecomesGroupsOfLines) {
  // ItemSeparator is appended so the text ends the way a report does inside a log.
  const std::string report = Report("1F2E") + ItemSeparator;
  const std::string general = GeneralPart(report);
  EXPECT_EQ(general.rfind("DidaziZez 6.1.01 RC 1\r\n", 0), 0u);
  // The general part ends with the table's last item, 7.6, with no break after it.
  EXPECT_EQ(general.substr(general.size() - 22), "  7.6 DHCP      : v7.6");
  // Text without the general table gives an empty part.
  EXPECT_EQ(GeneralPart("no table"), "");
  TXMLItem log("Log");
  GeneralToXml(general, log);
  const std::string xml = log.AsText();
  EXPECT_NE(xml.find("    <Group ID=\"2\" Label=\"Exception\">\r\n"), std::string::npos) << xml;
  // The CR LF inside the value is kept as the references &#013;&#010;.
  EXPECT_NE(xml.find("<Line ID=\"2.6\" Label=\"Message\" Value=\"Falhou: disco&#013;&#010;cheio\"/>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Line ID=\"2.7\" Label=\"ID\" Value=\"1F2E\"/>"), std::string::npos);
  EXPECT_EQ(xml.find("ID=\"2.8\""), std::string::npos) << "a hidden item has no line";
  EXPECT_NE(xml.find("<Group ID=\"7\" Label=\"Network\">"), std::string::npos);
}
}  // namespace

namespace {
// FIXTURES is a folder path given to the test build.
const std::string Fixture = std::string(FIXTURES) + "fixture.dzl";

TEST(LogXml, AFixtureLogConvertsSectionBySection) {
  const TLogFile log(Fixture, true);
  ASSERT_EQ(log.ReportCount(), 2);
  const std::string expected = FileText(std::string(FIXTURES) + "fixture.xml");
  // LogToXml's text lacks the final CR LF that the fixture file ends with.
  EXPECT_EQ(log.LogToXml() + "\r\n", expected);

  const std::string saved = Path("fixture-xml") + ".xml";
  log.SaveXml(saved);
  EXPECT_EQ(FileText(saved) + "\r\n", expected) << "no declaration, nothing after </Doc>";
  std::remove(saved.c_str());
  // A path that cannot be written throws a runtime_error.
  EXPECT_THROW(log.SaveXml("/proc/no-such-folder/log.xml"), std::runtime_error);
}

TEST(LogXml, ACutOffOrMangledLogConvertsWithoutFailing) {
  const std::string whole = FileText(Fixture);
  // At every seventh position, both the head and the tail of the fixture are parsed and converted.
  // A password is set so the name deciphering runs on the broken text too.
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    for (const std::string& text : {whole.substr(0, cut), whole.substr(cut)}) {
      TLogFile log(Path("none"), true);
      log.Reports = TLogFile::ParseLog(text);
      log.NamesPassword = "x";
      EXPECT_NO_THROW(log.LogToXml()) << cut;
    }
  }
}

TEST(LogXml, SectionsAreFoundByTheTablesAndTheVersion) {
  const TLogFile log(Fixture, true);
  EXPECT_EQ(log.ReportVersion(1), "5.2.00");
  // The call stack part starts and ends with a dashed table rule.
  EXPECT_EQ(log.CallStackPart(0).substr(0, 3), "---");
  EXPECT_EQ(log.CallStackPart(0).back(), '-');
  // The modules table header starts right after the part's first line break.
  EXPECT_EQ(log.ModulesPart(1).find("|Handle"), log.ModulesPart(1).find("\r\n") + 2);
  EXPECT_NE(log.ProcessesPart(0).find("|4200|corrigelotes|"), std::string::npos);
  EXPECT_EQ(log.ProcessesPart(1), "") << "older reports have no processes section";
  EXPECT_EQ(log.AssemblerPart(0).substr(0, 8), "; Unit1.");
  EXPECT_EQ(log.AssemblerPart(0).substr(log.AssemblerPart(0).size() - 13), "00401A2D  ret");
  // Both reports' CPU parts start at the Registers heading and end with the same final line,
  // whatever the version.
  for (int i : {0, 1}) {
    const std::string cpu = log.CpuPart(i);
    EXPECT_EQ(cpu.rfind("Registers:\r\n", 0), 0u) << i;
    EXPECT_EQ(cpu.substr(cpu.size() - 16), "ABC<&...........") << i;
  }
  // An index past the last report gives an empty part.
  EXPECT_EQ(log.CpuPart(5), "");
  // Without the CPU section (its heading only) there is no part to convert.
  std::string bare = log.Reports[0];
  // Cuts from "EAX:" to the next blank line, leaving only the heading.
  bare.erase(bare.find("EAX:"), bare.find("\r\n\r\n", bare.find("EAX:")) - bare.find("EAX:"));
  EXPECT_EQ(CpuPart(bare, "6.1.01 RC 1"), "");
}

TEST(LogXml, EncipheredNamesAreReadWithThePassword) {
  // Builds a cell as the stack table stores it: '?', a kind letter, then the Base64 of the
  // enciphered name.
  const auto cell = [](const std::string& name, const std::string& password, char kind = 'p') {
    std::string bytes = name;
    TNameCipher(password).Encipher(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return std::string("?") + kind + Base64Encode(bytes);
  };
  struct Case {
    TStackNames cells;
    std::string password;
    TStackNames expected;
  };
  const std::string key = "s3gredo";
  // Only the unit and procedure cells are filled. The expected class is the part of the procedure
  // cell's name before the dot.
  const TStackNames unitOnly{cell("Unit1", key), "", cell("TForm1.Button1Click", key)};
  const Case cases[] = {
      // A unit without extension gets the one its kind letter names.
      {unitOnly, key, {"Unit1.pas", "TForm1", "Button1Click"}},
      {{cell("Correcao", key, 'c'), cell("TDM", key), cell("AbreBanco", key)}, key, {"Correcao.cpp", "TDM", "AbreBanco"}},
      {{cell("Main.cpp", key), "", cell("main", key)}, key, {"Main.cpp", "", "main"}},
      // A wrong password gives bytes that are no name: the cells stay.
      {unitOnly, "errada", unitOnly},
      {unitOnly, "", unitOnly},
      {{"Unit1.pas", "TForm1", "Button1Click"}, key, {"Unit1.pas", "TForm1", "Button1Click"}},
  };
  for (const Case& c : cases) {
    const TStackNames out = DecipherStackNames(c.cells, c.password);
    EXPECT_EQ(out.Unit, c.expected.Unit) << c.cells.Unit << " / " << c.password;
    EXPECT_EQ(out.Class, c.expected.Class) << c.cells.Unit;
    EXPECT_EQ(out.Procedure, c.expected.Procedure) << c.cells.Unit;
  }

  // Through the whole conversion: the fixture's stack row, re-enciphered.
  TLogFile log(Fixture, true);
  std::string& report = log.Reports[0];
  const std::string unit = cell("Unit9", key), procedure = cell("TForm9.Salva", key);
  // The 34 characters replaced are the fixture row's unit, class and procedure cells. The new unit
  // cell is padded to 10 characters to keep the column width.
  report.replace(report.find("?pQUJD    |      |?pREVG          "), 34,
                 unit + std::string(10 - std::min<std::size_t>(10, unit.size()), ' ') + "|      |" + procedure);
  log.NamesPassword = key;
  EXPECT_NE(log.ReportToXml(0).find("Unit=\"Unit9.pas\" Class=\"TForm9\" Procedure=\"Salva\""), std::string::npos)
      << log.ReportToXml(0);
  log.NamesPassword = "errada";
  // With a wrong password, the enciphered unit cell stays as written.
  EXPECT_NE(log.ReportToXml(0).find("Unit=\"" + unit + "\""), std::string::npos);
}
}  // namespace

namespace {
// Points the per-user folder at a test folder for the life of the object.
struct UserFolder {
  // A folder per process. XDG_DATA_HOME is set for the object's life and unset when it is
  // destroyed.
  std::string root = testing::TempDir() + "dz-user-" + std::to_string(getpid());
  UserFolder() { setenv("XDG_DATA_HOME", root.c_str(), 1); }
  ~UserFolder() {
    unsetenv("XDG_DATA_HOME");
    // The folder is removed together with everything the test wrote into it.
    std::filesystem::remove_all(root);
  }
};

TEST(LogFile, ALogInAnUnwritableFolderMovesToTheUserFolder) {
  UserFolder user;
  // Not even root may create files in /proc.
  TLogFile log("/proc/corrigelotes.dzl");
  // The moved path joins the user folder, two fixed subfolders and the log's own file name.
  const std::string moved = user.root + "/DidaziZez/crash_log_file_tests/corrigelotes.dzl";
  EXPECT_EQ(log.LogPath, moved);
  log.AddReport(Report("AAAA"), 32);
  log.SaveLog();
  EXPECT_EQ(TLogFile("/proc/corrigelotes.dzl").ReportCount(), 1) << "read back from the same place";
  EXPECT_EQ(TLogFile(moved, true).ReadField("2.7", 0), "AAAA");
}

TEST(LogStep, StoringAddsCountsAndReportsFailuresWithoutLosingTheLog) {
  UserFolder user;
  const std::string path = Path("store");
  std::remove(path.c_str());
  TVaviroModuleOptions o("");
  o.SetLogFilePath(path);
  TDeliveryOptions delivery = o.DeliveryOptions();
  // Sending the whole log is switched off first, so toSend stays empty in this half.
  o.SetDeliveryOptions(delivery.Exclude(TDeliveryOption::SendWholeLog));
  std::string toSend;
  SaveReportToLog(o, Report("AAAA"), false, true, toSend);
  SaveReportToLog(o, Report("BBBB"), true, true, toSend);  // a duplicate is not added
  SaveReportToLog(o, Report("CCCC"), false, false, toSend);  // not saved when a handler said no
  EXPECT_EQ(toSend, "") << "only the whole log is put in the text to send";
  // Of the three calls above, only the first stored a report.
  ASSERT_EQ(TLogFile(path).ReportCount(), 1);

  o.SetDeliveryOptions(delivery.Include(TDeliveryOption::SendWholeLog));
  SaveReportToLog(o, Report("DDDD"), false, true, toSend);
  const TLogFile stored(path);
  ASSERT_EQ(stored.ReportCount(), 2);
  // With the whole log sent, toSend holds every stored report, starting with the oldest.
  EXPECT_EQ(toSend.find(Report("AAAA")), 0u) << "the whole log is sent";
  EXPECT_NE(toSend.find(Report("DDDD")), std::string::npos);
  EXPECT_EQ(TLogFile::ParseLog(toSend).size(), 2u);

  // A log that cannot be written fails the step with the reason, in the user folder too.
  setenv("XDG_DATA_HOME", "/proc/no-such-folder", 1);
  o.SetLogFilePath("/proc/corrigelotes.dzl");
  try {
    SaveReportToLog(o, Report("EEEE"), false, true, toSend);
    ADD_FAILURE() << "the write was not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/proc/corrigelotes.dzl"), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
}

// What lies at the log path decides where the report goes: a log, nothing or blank lines
// are written in place; a file of another kind is never overwritten, the report goes to
// the per-user folder and a warning says so.
TEST(LogStep, AFileOfAnotherKindAtTheLogPathIsLeftAsItIs) {
  std::string noise(5000, '\0');
  unsigned seed = 7;
  // A linear congruential generator with a fixed seed fills 5000 bytes of binary noise that is the
  // same on every run.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  std::string settings;
  while (settings.size() < 5000) settings += "[Janela]\nLargura=800\nAltura=600\n";
  struct Case {
    const char* name;
    std::string content;
    bool fifo, inPlace;
    std::size_t reportsAfter;  // in the file that takes the report
  };
  const Case cases[] = {
      {"noise", noise, false, false, 1},
      {"settings", settings, false, false, 1},
      {"fifo", "", true, false, 1},
      {"empty", "", false, true, 1},
      {"blank", "\r\n\n  \r\n", false, true, 1},
      {"log", Report("BBBB") + "\r\n\r\n\r\n", false, true, 2},
  };
  for (const Case& c : cases) {
    UserFolder user;
    const std::string path = Path(std::string("kind-") + c.name);
    const std::string fallback = user.root + "/DidaziZez/crash_log_file_tests/" + std::filesystem::path(path).filename().string();
    std::remove(path.c_str());
    // A FIFO at the path counts as a file of another kind, and so does the noise.
    if (c.fifo) ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    else std::ofstream(path, std::ios::binary) << c.content;
    TVaviroModuleOptions o("");
    o.SetLogFilePath(path);
    std::string toSend;
    // The last-error state is cleared so the warning checked afterwards can only come from this
    // step.
    ClearLastError();
    ASSERT_NO_THROW(SaveReportToLog(o, Report("AAAA"), false, true, toSend)) << c.name;
    // The report is looked for at the path when it was written in place, and otherwise in the
    // per-user copy.
    const std::string stored = c.inPlace ? path : fallback;
    const auto reports = TLogFile::ParseLog(FileText(stored));
    ASSERT_EQ(reports.size(), c.reportsAfter) << c.name;
    EXPECT_NE(reports.back().find("AAAA"), std::string::npos) << c.name;
    if (c.inPlace) {
      EXPECT_FALSE(std::filesystem::exists(fallback)) << c.name;
      EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeNone) << c.name << ": " << LastErrorMessage();
    } else {
      struct stat info{};
      ASSERT_EQ(::stat(path.c_str(), &info), 0) << c.name;
      if (c.fifo) EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.name;
      else EXPECT_EQ(FileText(path), c.content) << c.name << ": the file was overwritten";
      EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeLogError) << c.name;
      EXPECT_NE(LastErrorMessage().find(path), std::string::npos) << c.name << ": " << LastErrorMessage();
      EXPECT_NE(LastErrorMessage().find(fallback), std::string::npos) << c.name << ": " << LastErrorMessage();
    }
    std::remove(path.c_str());
  }

  // When the per-user folder holds a file of another kind too, nothing is overwritten.
  UserFolder user;
  const std::string path = Path("kind-both");
  const std::string fallback = user.root + "/DidaziZez/crash_log_file_tests/" + std::filesystem::path(path).filename().string();
  // The fallback folder is created in advance and holds noise, so both places refuse the report.
  std::filesystem::create_directories(std::filesystem::path(fallback).parent_path());
  std::ofstream(path, std::ios::binary) << settings;
  std::ofstream(fallback, std::ios::binary) << noise;
  TVaviroModuleOptions o("");
  o.SetLogFilePath(path);
  std::string toSend;
  try {
    SaveReportToLog(o, Report("AAAA"), false, true, toSend);
    ADD_FAILURE() << "a file of another kind was overwritten";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // Both files must be byte for byte what they were.
  EXPECT_EQ(FileText(path), settings);
  EXPECT_EQ(FileText(fallback), noise);
  std::remove(path.c_str());
}

TEST(LogStep, TheCachedLogIsReadOncePerStep) {
  const std::string path = Path("cache");
  std::remove(path.c_str());
  // OpenLogFile returns a reference to one cached log, shared by calls with the same path.
  TLogFile& first = OpenLogFile(path);
  first.AddReport(Report("AAAA"), -1);
  EXPECT_EQ(&OpenLogFile(path), &first) << "the same name keeps the open log";
  EXPECT_EQ(OpenLogFile(path).ReportCount(), 1);
  EXPECT_EQ(OpenLogFile(Path("other")).ReportCount(), 0) << "another name replaces it";
  EXPECT_EQ(OpenLogFile(path).ReportCount(), 0) << "unsaved changes are gone with it";
  // Releases the cached log so later tests start without it.
  CloseLogFile();
}

TEST(LogStep, TheXmlCopyIsWrittenBesideTheTemporaryLogCopy) {
  const std::string folder = testing::TempDir() + "dz-temp-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(folder);
  TVaviroModuleOptions o("");
  // Only the file name of the configured path is used. The log copy is read from the folder
  // argument, and the XML is written beside it with the .xml extension.
  o.SetLogFilePath("/var/log/corrigelotes.dzl");
  std::filesystem::copy_file(Fixture, folder + "corrigelotes.dzl");
  WriteXmlCopy(o, folder, "");
  EXPECT_EQ(FileText(folder + "corrigelotes.xml") + "\r\n", FileText(std::string(FIXTURES) + "fixture.xml"));
  std::filesystem::remove_all(folder);
}
}  // namespace

namespace {
// A private folder: the log's lock is taken on its folder, which the test holds at will.
struct LogFolder {
  std::string path;
  LogFolder() {
    std::string pattern = testing::TempDir() + "dz-logfolder-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. If it fails, the path stays empty.
    path = ::mkdtemp(pattern.data()) ? pattern + "/" : "";
  }
  ~LogFolder() { std::filesystem::remove_all(path); }
  // Lists the entries whose names contain ".pending.", which are reports kept beside a log that
  // was held.
  std::vector<std::string> Pending() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.path().filename().string().find(".pending.") != std::string::npos) names.push_back(entry.path());
    return names;
  }
};

// What another program writing the same log holds while it rewrites it.
struct OtherWriter {
  int fd;
  // Holds an exclusive flock on the log's folder for the object's life; closing the descriptor
  // releases it.
  explicit OtherWriter(const std::string& folder) : fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~OtherWriter() { ::close(fd); }
};

mode_t ModeOf(const std::string& path) {
  struct stat info{};
  // Returns the permission bits only, or 0 when the file is missing.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Logs and their XML copies hold memory, registers and what the user typed: a new one is
// its owner's alone whatever the umask, and an existing one keeps the mode it was given.
TEST(LogFile, NewFilesAreTheOwnersAndOldOnesKeepTheirMode) {
  struct Case {
    const char* name;
    mode_t before;  // 0: no file yet
    mode_t after;
  };
  const Case cases[] = {{"new", 0, 0600}, {"shared", 0644, 0644}, {"group", 0640, 0640}};
  // A zero umask makes a new file's mode depend on the code alone, not on the caller's mask. The
  // old mask is restored after the loop.
  const mode_t saved = ::umask(0);
  for (const Case& c : cases) {
    LogFolder folder;
    const std::string path = folder.path + c.name + ".dzl";
    if (c.before) {
      std::ofstream(path) << Report("OLD0") + ItemSeparator;
      ::chmod(path.c_str(), c.before);
    }
    TLogFile log(path);
    log.AddReport(Report("AAAA"), -1);
    log.SaveLog();
    EXPECT_EQ(ModeOf(path), c.after) << c.name;
    if (!c.before) {
      log.SaveXml(folder.path + "copy.xml");
      EXPECT_EQ(ModeOf(folder.path + "copy.xml"), 0600u) << "the XML copy";
    }
  }
  ::umask(saved);
}

// A rewrite that runs out of room (here the file-size limit, which fails a write as a full
// disk does) leaves the old log whole and no half-written file beside it.
TEST(LogFile, AWriteThatRunsOutOfRoomLeavesTheOldLogWhole) {
  LogFolder folder;
  const std::string path = folder.path + "full.dzl";
  const std::string old = Report("OLD0") + ItemSeparator;
  std::ofstream(path, std::ios::binary) << old;
  // The size limit is set in a child process so the test runner itself is not limited.
  const pid_t child = ::fork();
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit leaves the old log plus 1000 bytes, less room than the old log plus a new report
    // needs.
    const rlimit limit{old.size() + 1000, old.size() + 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TLogFile log(path);
    log.AddReport(Report("AAAA"), -1);
    try {
      log.SaveLog();
    } catch (const std::runtime_error& e) {
      // The exit status carries the result: 0 means the write failed and named the log, 2 means it
      // failed without naming the log, and 1 means it was not refused. _exit skips the exit
      // handlers the child inherited.
      _exit(std::string(e.what()).find(path) != std::string::npos ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write was not refused; 2: the reason does not name the log";
  EXPECT_EQ(FileText(path), old) << "the old log is whole";
  // The folder holds only the log itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), std::filesystem::directory_iterator{}), 1)
      << "nothing half-written is left";
}

// Programs failing together write one log one at a time. A writer that cannot have the log
// in time keeps its report beside it, owner-only, and the next writer merges it in: no
// report and no count is lost.
TEST(LogStep, AReportThatCannotWaitForTheLogJoinsItAtTheNextReport) {
  struct Case {
    const char* name;
    bool count;
    const char* waiting;                   // the report stored while another writer holds the log
    std::vector<std::string> ids;          // the log afterwards, oldest first
    std::vector<std::string> counts;       // their "2.8"
  };
  const Case cases[] = {
      {"new failure", false, "BBBB", {"AAAA", "BBBB", "CCCC"}, {"", "", ""}},
      {"repeat counted", true, "AAAA", {"AAAA", "CCCC"}, {"2", ""}},
  };
  // A 0.2-second wait keeps the held-log case short; it is set back to 10 at the end.
  SetLogLockWaitSeconds(0.2);
  for (const Case& c : cases) {
    LogFolder folder;
    TVaviroModuleOptions o("");
    o.SetLogFilePath(folder.path + "shared.dzl");
    TLogFileOptions logOptions = o.LogFileOptions();
    // CountDuplicates decides whether a repeat raises the stored report's count or is stored as a
    // report of its own.
    o.SetLogFileOptions(c.count ? logOptions.Include(TLogFileOption::CountDuplicates)
                                : logOptions.Exclude(TLogFileOption::CountDuplicates));
    std::string toSend;
    SaveReportToLog(o, Report("AAAA"), false, true, toSend);
    {
      // The lock is held until the end of this block, standing in for a writer in the middle of a
      // rewrite.
      OtherWriter other(folder.path);
      if (c.count) {
        // A counted duplicate check cannot reach the held log, so it throws.
        EXPECT_THROW(CheckLogDuplicate(LogPathOf(o), c.waiting, true), std::runtime_error) << c.name;
      }
      ClearLastError();
      ASSERT_NO_THROW(SaveReportToLog(o, Report(c.waiting), false, true, toSend)) << c.name;
      EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeLogError) << c.name << ": a warning says where it went";
      const auto pending = folder.Pending();
      ASSERT_EQ(pending.size(), 1u) << c.name;
      // The pending report is readable by its owner only.
      EXPECT_EQ(ModeOf(pending[0]), 0600u) << c.name;
      EXPECT_EQ(TLogFile(LogPathOf(o), true).ReportCount(), 1) << c.name << ": the held log is not written";
    }
    // With the lock released, this store also merges the pending report. In the first case BBBB
    // lands before CCCC; in the second, AAAA's 2.8 becomes 2.
    SaveReportToLog(o, Report("CCCC"), false, true, toSend);
    const TLogFile log(LogPathOf(o), true);
    ASSERT_EQ(log.ReportCount(), static_cast<int>(c.ids.size())) << c.name;
    for (int i = 0; i < log.ReportCount(); ++i) {
      EXPECT_EQ(log.ReadField("2.7", i), c.ids[i]) << c.name << " " << i;
      EXPECT_EQ(log.ReadField("2.8", i), c.counts[i]) << c.name << " " << i;
    }
    EXPECT_TRUE(folder.Pending().empty()) << c.name << ": the merged file is gone";
  }
  SetLogLockWaitSeconds(10);
}
}  // namespace
