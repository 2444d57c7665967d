// The attachment list of a delivery channel, its packing into BugReport.zip, and the
// names files are sent under.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "delivery/Attachments.h"
#include "platform/Modules.h"

using namespace dz;

namespace {
// Options built with an empty string for the base constructor, so each test gets its own options
// object.
struct Options : TVaviroModuleOptions {
  Options() : TVaviroModuleOptions("") {}
};

TEST(Attachments, TheListFollowsTheChannelAndTheOptions) {
  setenv("DZ_ATTACH_DIR", "/srv/extra", 1);
  Options o;
  // Items are split on ;, trimmed, empty ones dropped and %DZ_ATTACH_DIR% expanded from the
  // environment set above, as the first two expected entries show.
  o.SetExtraAttachments(" a.txt;%DZ_ATTACH_DIR%/b.txt;; ");
  o.SetDeliveryOptions(TDeliveryOptions(
      {TDeliveryOption::AttachScreenshot, TDeliveryOption::AttachLastWebPage, TDeliveryOption::AttachXmlCopy}));
  const std::string tmp = "/tmp/x/";
  const std::string log = FilePart(o.LogFileName());
  struct Case {
    bool forMail, appendToBody, screenshot, webPage, minidump;
    TLines expected;
  };
  // Expected order: extra files, log copy, screenshot, web page, XML copy, minidump. The log copy
  // is left out only for mail with the report in the body; screenshot and web page come only when
  // both the option and the case's flag ask for them, so the second case has neither.
  const Case cases[] = {
      {true, false, true, true, false,
       {"a.txt", "/srv/extra/b.txt", tmp + log, tmp + "Screenshot.png", tmp + "LastHTMLPage.html",
        tmp + ChangeFileExt(log, ".xml")}},
      {true, true, false, false, false, {"a.txt", "/srv/extra/b.txt", tmp + ChangeFileExt(log, ".xml")}},
      {false, true, false, true, false,
       {"a.txt", "/srv/extra/b.txt", tmp + log, tmp + "LastHTMLPage.html", tmp + ChangeFileExt(log, ".xml")}},
      // The failure's minidump goes with every channel, the report in the body or not.
      {true, true, false, false, true,
       {"a.txt", "/srv/extra/b.txt", tmp + ChangeFileExt(log, ".xml"), tmp + "crash.dmp"}},
      {false, false, false, false, true,
       {"a.txt", "/srv/extra/b.txt", tmp + log, tmp + ChangeFileExt(log, ".xml"), tmp + "crash.dmp"}},
  };
  for (const Case& c : cases) {
    o.SetAppendReportToBody(c.appendToBody);
    // The options object is reused across cases; only AppendReportToBody changes between them.
    EXPECT_EQ(BuildAttachmentList(o, {c.forMail, c.screenshot, c.webPage, tmp, c.minidump}), c.expected)
        << c.forMail << c.appendToBody << c.screenshot << c.webPage << c.minidump;
  }
}

TEST(Attachments, DisplayNamesCarryComputerThenTime) {
  // A fixed UTC zone makes the time stamp taken from failure come out the same on every machine.
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::time_t failure = 1797085805;  // 2026-12-12 14:30:05 UTC
  struct Case {
    TDeliveryOptions options;
    const char* path;
    const char* name;
  };
  // The computer name, then the time as yyyymmddhhmmss, each after two underscores, go before the
  // extension; a name without an extension, README, gets them at its end.
  const Case cases[] = {
      {TDeliveryOptions(0), "/tmp/Screenshot.png", "Screenshot.png"},
      {TDeliveryOptions({TDeliveryOption::ComputerNameInAttachmentNames}), "/tmp/Screenshot.png", "Screenshot__farm.png"},
      {TDeliveryOptions({TDeliveryOption::DateTimeInAttachmentNames}), "/tmp/r.log", "r__20261212143005.log"},
      {TDeliveryOptions({TDeliveryOption::ComputerNameInAttachmentNames, TDeliveryOption::DateTimeInAttachmentNames}),
       "/tmp/Screenshot.png", "Screenshot__farm__20261212143005.png"},
      {TDeliveryOptions({TDeliveryOption::ComputerNameInAttachmentNames}), "/tmp/README", "README__farm"},
  };
  Options o;
  for (const Case& c : cases) {
    o.SetDeliveryOptions(c.options);
    EXPECT_EQ(AttachmentDisplayName(c.path, o, "farm", failure), c.name);
  }
}

TEST(Attachments, PackingKeepsExistingFilesUnderBareNames) {
  const std::string folder = testing::TempDir() + "attach-" + std::to_string(getpid()) + "/";
  ::mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "report.log") << "report";
  std::ofstream(folder + "extra.txt") << "extra";
  // The event adds one more file to pack; it is cleared after packing so later tests do not run
  // it.
  GlobalEvents().AttachedFilesRequest = [&](TVaviroExceptionRecord&, TLines& files) { files.push_back(folder + "extra.txt"); };
  Options o;
  o.SetArchivePassword("segredo");
  TVaviroExceptionRecord record;
  // gone.png does not exist and must be left out of the archive.
  TLines list = {folder + "report.log", folder + "gone.png"};
  PackAttachments(list, record, o, folder);
  GlobalEvents().AttachedFilesRequest = nullptr;
  // The list given in is replaced by the one archive, written into folder.
  ASSERT_EQ(list, TLines{folder + "BugReport.zip"});
  const std::string listing = folder + "listing.txt";
  ASSERT_EQ(std::system(("unzip -Z1 " + list[0] + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  std::string a, b, c;
  in >> a >> b;
  EXPECT_EQ(a, "report.log");
  EXPECT_EQ(b, "extra.txt");
  EXPECT_FALSE(in >> c);
  // Tests the archive with the password set on the options; exit status 0 means every entry
  // checked out.
  EXPECT_EQ(std::system(("unzip -P segredo -t " + list[0] + " > /dev/null").c_str()), 0);
}
}  // namespace

namespace {
// An archive from an earlier delivery must never go out with a report that has none.
TEST(Attachments, WithNoFileToPackTheOldArchiveIsRemovedAndLeftOut) {
  const std::string folder = testing::TempDir() + "attach-stale-" + std::to_string(getpid()) + "/";
  ::mkdir(folder.c_str(), 0700);
  const std::string archive = folder + "BugReport.zip";
  std::ofstream(archive) << "an archive of an earlier report";
  Options o;
  TVaviroExceptionRecord record;
  TLines list = {folder + "gone.log", folder + "gone.png"};
  // Neither listed file exists, so there is nothing to pack.
  PackAttachments(list, record, o, folder);
  // The list comes back empty, and the BugReport.zip already in the folder is deleted rather than
  // sent.
  EXPECT_EQ(list, TLines{});
  EXPECT_NE(::access(archive.c_str(), F_OK), 0) << "the old archive is still there";
  std::filesystem::remove_all(folder);
}
}  // namespace
