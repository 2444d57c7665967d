// The log file: reports stored and read back by the reading rule, the maximum count,
// fields read, compared and written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LogFile.h"
#include "LogStep.h"
#include "LogXml.h"
#include "XmlItem.h"
#include "ReportBuilder.h"
#include "ReportFixtures.h"

namespace {
// A report with id `id`, a two-line message in 2.6, and 2.8 hidden.
std::string Report(const std::string& id) {
  // Starts from the fixed items and changes only the ID, the message and the visibility of 2.8.
  // That keeps every other field at its "v<number>" value for the checks below.
  TVaviroModuleOptions o("");
  TReportSnapshot s;
  s.General = FixedItems();
  for (TGeneralItem& item : s.General) {
    if (item.number == "2.7") item.value = id;
    if (item.number == "2.6") item.value = "Falhou: disco\r\ncheio";
    if (item.number == "2.8") item.visible = false;
  }
  return BuildReport(s, o).FullReportText;
}

// The process id in the name keeps test runs that happen at the same time apart.
std::string Path(const std::string& name) { return testing::TempDir() + name + "-" + std::to_string(getpid()) + ".dzl"; }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogFile, ReportsRoundTripOldestFirstAndTheMaximumDropsTheOldest) {
  const std::string path = Path("round");
  // Removes any file left by an earlier run, so the log starts empty.
  std::remove(path.c_str());
  {
    TLogFile log(path);
    EXPECT_EQ(log.ReportCount(), 0);
    for (const char* id : {"AAAA", "BBBB", "CCCC"}) log.AddReport(Report(id), 32);
    // The block ends before reading, so the second TLogFile must load the reports from disk.
    ASSERT_TRUE(log.SaveLog());
  }
  TLogFile log(path);
  ASSERT_EQ(log.ReportCount(), 3);
  EXPECT_EQ(log.ReadField("2.7", 0), "AAAA");
  EXPECT_EQ(log.ReadField("2.7", 2), "CCCC");
  EXPECT_EQ(log.ReportVersion(0), "6.1.01 RC 1");
  EXPECT_EQ(log.Reports[0].rfind("DidaziZez 6.1.01 RC 1\r\n", 0), 0u);
  // With a maximum of 3 and three reports stored, adding one drops the oldest: index 0 moves from
  // AAAA to BBBB. A maximum of -1 lets the count grow to 4.
  log.AddReport(Report("DDDD"), 3);
  ASSERT_EQ(log.ReportCount(), 3);
  EXPECT_EQ(log.ReadField("2.7", 0), "BBBB");
  log.AddReport(Report("EEEE"), -1);
  EXPECT_EQ(log.ReportCount(), 4);
  std::remove(path.c_str());
}

TEST(LogFile, LoneLineFeedsAndAMissingEndAreRead) {
  const std::string one = Report("AAAA"), two = Report("BBBB");
  // Joins two reports with four line breaks, then erases the '\r' of every CRLF. The parser must
  // still find both reports in text with lone line feeds and no ending break.
  std::string lf = one + "\r\n\r\n\r\n\r\n" + two;
  for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;) lf.erase(at, 1);
  const std::vector<std::string> reports = TLogFile::ParseLog(lf);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].rfind("DidaziZez", 0), 0u);
  // Text too short to hold a report gives no reports.
  EXPECT_EQ(TLogFile::ParseLog("short").size(), 0u);
  EXPECT_EQ(TLogFile::ParseLog("no report here at all\r\n\r\n\r\n\r\n").size(), 0u) << "pieces without a table go";
}

TEST(LogFile, FieldsAreReadComparedAndWritten) {
  TLogFile log(Path("fields"));
  log.AddReport(Report("AAAA"), -1);
  log.AddReport(Report("1F2E"), -1);
  log.AddReport(Report("AAAA"), -1);
  EXPECT_EQ(log.ReadField("2.6", 1), "Falhou: disco\r\ncheio") << "the multi-line encoding is undone";
  // AAAA is stored at indexes 0 and 2, and the search returns the later one.
  EXPECT_EQ(log.FindByField("2.7", "AAAA"), 2) << "the last match";
  EXPECT_EQ(log.FindByField("2.7", "1F2E"), 1);
  EXPECT_EQ(log.FindByField("2.7", "1F2"), -1) << "the whole value must match";
  EXPECT_EQ(log.FindByField("2.6", "Falhou: disco\r\ncheio"), 2);
  // An index past the last report reads as an empty string.
  EXPECT_EQ(log.ReadField("2.7", 7), "");

  // The last argument is the label, used when the item has to be inserted, as the "Count" write
  // below shows.
  log.WriteField("2.7", "9999", 1, "ID");
  EXPECT_EQ(log.ReadField("2.7", 1), "9999");
  EXPECT_EQ(log.ReadField("2.9", 1), "v2.9") << "the next item is kept";
  // The hidden count is inserted after the last item of its group, aligned with it.
  EXPECT_EQ(log.ReadField("2.8", 0), "");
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
  ASSERT_TRUE(log.SaveLog());
  const std::string text = FileText(path);
  // The file ends with three CRLFs, not five, and reading it back still gives exactly one report.
  EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
  EXPECT_NE(text.substr(text.size() - 10), std::string("\r\n\r\n\r\n\r\n\r\n"));
  EXPECT_EQ(TLogFile(path).ReportCount(), 1);
  std::remove(path.c_str());
}
}  // namespace

namespace {
TEST(LogStep, ALogOfAnotherVersionIsDeletedAndRepeatsAreCounted) {
  const std::string path = Path("version");
  {
    TLogFile log(path);
    // The test treats that value as the report's version in later steps, so a check against "v1.3"
    // keeps the log.
    log.AddReport(Report("AAAA"), -1);  // version "v1.3"
    ASSERT_TRUE(log.SaveLog());
  }
  DeleteLogOnVersionChange(path, "v1.3");
  EXPECT_EQ(TLogFile(path).ReportCount(), 1) << "same version: kept";
  // Each counted duplicate raises the hidden 2.8 count. It is absent at first, which means 1, then
  // becomes 2 and then 3. An unknown ID returns false and changes nothing.
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", true));
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", true));
  EXPECT_FALSE(CheckLogDuplicate(path, "BBBB", true));
  EXPECT_EQ(TLogFile(path).ReadField("2.8", 0), "3") << "a hidden count starts at 1 and goes up";
  EXPECT_TRUE(CheckLogDuplicate(path, "AAAA", false));
  EXPECT_EQ(TLogFile(path).ReadField("2.8", 0), "3") << "checking without counting changes nothing";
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
    log.WriteField("2.8", "5", 1, "Count");
    ASSERT_TRUE(log.SaveLog());
  }
  const std::string out = path + ".txt";
  // Prints one line per report. Count is 1 where 2.8 is absent, and the two-line message is joined
  // by a space.
  ASSERT_EQ(std::system((std::string(DZTOOL) + " log " + path + " > " + out).c_str()), 0);
  EXPECT_EQ(FileText(out),
            "ID=AAAA Count=1 Date=v2.1 Type=v2.5 Message=Falhou: disco cheio\n"
            "ID=BBBB Count=5 Date=v2.1 Type=v2.5 Message=Falhou: disco cheio\n");
  // A log file that does not exist makes the tool exit with a non-zero status.
  EXPECT_NE(std::system((std::string(DZTOOL) + " log " + path + ".missing 2>/dev/null").c_str()), 0);
  std::remove(path.c_str());
  std::remove(out.c_str());
}
}  // namespace

namespace {
TEST(XmlItem, ElementsNestWithIndentAndEscapedAttributes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a<b>&\"c'", "a&#060;b&#062;&#038;&#034;c&#039;"}, {"tab\tend", "tab&#009;end"}, {"\xE7", "&#231;"}, {"plain", "plain"}};
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(XmlEscape(raw), escaped) << raw;

  TXMLItem log("Log");
  log.AddAttribute("Version", "6.1.01 RC 1");
  TXMLItem& general = log.AddChild("General");
  TXMLItem& group = general.AddChild("Group");
  group.AddAttribute("ID", "2");
  group.AddChild("Line").AddAttribute("Value", "x<y");
  log.AddChild("Modules");
  // AddChild links the child back to the element it was called on.
  EXPECT_EQ(group.Parent, &general);
  // Each level indents by two spaces and lines end with CRLF. An element without children closes
  // itself.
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
  // The separator marks where the general section ends.
  const std::string report = Report("1F2E") + ItemSeparator;
  const std::string general = GeneralPart(report);
  EXPECT_EQ(general.rfind("DidaziZez 6.1.01 RC 1\r\n", 0), 0u);
  // The section stops at the last general item, 7.6, with no line break after it.
  EXPECT_EQ(general.substr(general.size() - 22), "  7.6 DHCP      : v7.6");
  // Text without the report's table has no general section.
  EXPECT_EQ(GeneralPart("no table"), "");
  TXMLItem log("Log");
  GeneralToXml(general, log);
  const std::string xml = log.AsText();
  EXPECT_NE(xml.find("    <Group ID=\"2\" Label=\"Exception\">\r\n"), std::string::npos) << xml;
  // The message's CRLF is kept inside the attribute as &#013;&#010;.
  EXPECT_NE(xml.find("<Line ID=\"2.6\" Label=\"Message\" Value=\"Falhou: disco&#013;&#010;cheio\"/>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Line ID=\"2.7\" Label=\"ID\" Value=\"1F2E\"/>"), std::string::npos);
  EXPECT_EQ(xml.find("ID=\"2.8\""), std::string::npos) << "a hidden item has no line";
  EXPECT_NE(xml.find("<Group ID=\"7\" Label=\"Network\">"), std::string::npos);
}
}  // namespace
