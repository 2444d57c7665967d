// The crash reporter's options: defaults, setters, Assign, notification, filters,
// variable expansion, the log file's name and the IDE behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "capture/options/CrashReporterHost.h"
#include "capture/options/ExpandVariables.h"
#include "capture/options/LogFileName.h"
#include "capture/options/OptionsIni.h"
#include "capture/options/ModuleOptionsEx.h"

using namespace dz;

namespace {
namespace fs = std::filesystem;

// Options of the module that holds the crash reporter (this test program), counting
// the change notifications they send.
class CountingOptions : public TVaviroModuleOptions {
 public:
  // The default owner is this test program's own file name, so the options belong to the module
  // that carries the reporter, the only owner whose changes send notifications.
  explicit CountingOptions(const std::string& module = FilePart(ExecutablePath())) : TVaviroModuleOptions(module) {}
  // Counts each notification instead of acting on it, so the tests can check how many a sequence
  // of changes sends.
  void Changed() override { ++changes; }
  int changes = 0;
};

// An empty module name gives an owner with no handle, so these are the untouched defaults.
TEST(Options, DefaultsOfEachGroup) {
  TVaviroModuleOptions o("");
  EXPECT_EQ(o.MailServerPort(), 25);
  EXPECT_EQ(o.ProxyServerPort(), 8080);
  EXPECT_EQ(o.MailSender(), DefaultMailSender);
  EXPECT_EQ(o.ExitButtonAction(), TExitAction::Restart);
  EXPECT_EQ(o.FreezeSeconds(), 60);
  // Every one of the 48 low bits is set, so every report field is on by default.
  EXPECT_EQ(o.ReportFields().Raw(), 0xFFFFFFFFFFFFull);
  EXPECT_EQ(o.DialogKind(), TDialogKind::Classic);
  EXPECT_EQ(o.LogFileOptions(), (TLogFileOptions{TLogFileOption::ModulesAndProcessesSections,
                                                 TLogFileOption::AssemblerAndCpuSections}));
  EXPECT_EQ(o.DeliveryOptions(), (TDeliveryOptions{TDeliveryOption::ShowProgressDialog, TDeliveryOption::AttachScreenshot,
                                                   TDeliveryOption::AttachLastWebPage}));
  // The dialog options are compared as a raw set, then two members are checked by name.
  EXPECT_EQ(o.DialogOptions().Raw(), 399);
  EXPECT_TRUE(o.DialogOptions().Contains(TDialogOption::ShowScreenshotOption));
  EXPECT_FALSE(o.DialogOptions().Contains(TDialogOption::OwnColours));
  EXPECT_EQ(o.HandlingOptions(), (THandlingOptions{THandlingOption::UseMainModuleOptions,
                                                   THandlingOption::ClipboardOnDeliveryFailure,
                                                   THandlingOption::HandleSafeCallExceptions}));
  EXPECT_EQ(o.StackOptions().Raw(), 15);
  EXPECT_EQ(o.LeakOptions().Raw(), 30);
  EXPECT_FALSE(o.LeakOptions().Contains(TLeakOption::CatchMemoryLeaks));
  EXPECT_EQ(o.BuildFlags().Raw(), 1);
  EXPECT_EQ(o.LogMaxEntries(), 32);
  EXPECT_EQ(o.CrashBurstCount(), 10);
  EXPECT_TRUE(o.CaptureEnabled());
  EXPECT_TRUE(o.WriteLogFile());
  EXPECT_FALSE(o.LogEnabled());
  EXPECT_EQ(o.TextsLanguage(), "English");
  EXPECT_EQ(o.Filters().Count(), 0u);
  // The template uses CRLF line ends, and the HTML_TAG placeholder sits inside the font element.
  EXPECT_EQ(o.WebPageTemplate().substr(0, 24), "<html>\r\n  <head>\r\n  </he");
  EXPECT_NE(o.WebPageTemplate().find("<font face=\"Lucida Console, Courier\" size=\"2\">\r\n            <%HTML_TAG%>"),
            std::string::npos);
}

// The table's valid indices are 0 to 157. Index 153 is an empty text, and 158 is out of range.
TEST(Options, TextsHoldTheEnglishTable) {
  TVaviroModuleOptions o("");
  EXPECT_EQ(o.RawText(0), "Information.");
  EXPECT_EQ(o.RawText(4),
            "An error has occurred during program execution.\r\nPlease read the following information for further details.");
  EXPECT_EQ(o.RawText(22), "&Send this error via Internet");
  EXPECT_EQ(o.RawText(36), "&Don't Send");
  EXPECT_EQ(o.RawText(91), "Custom Information");
  EXPECT_EQ(o.RawText(146), "These BUG is just closed.\r\nContact the program support to obtain an update.");
  EXPECT_EQ(o.RawText(153), "");
  EXPECT_EQ(o.RawText(157), "Invalid email.");
  EXPECT_THROW(o.RawText(158), std::out_of_range);
}

// RawText gives the stored text unchanged, and GetText expands environment references at read
// time.
TEST(Options, GetTextExpandsVariables) {
  setenv("DZ_TEST_PRODUCT", "Corrige", 1);
  TVaviroModuleOptions o("");
  o.SetText(3, "Error in %DZ_TEST_PRODUCT%");
  EXPECT_EQ(o.RawText(3), "Error in %DZ_TEST_PRODUCT%");
  EXPECT_EQ(o.GetText(3), "Error in Corrige");
}

// UserCompany maps to caption 59 and UserPrivileges to 60. The mapping is pinned here so that
// reordering either table fails this test.
TEST(Options, ReportFieldCaptionsCrossAtPrivilegesAndCompany) {
  EXPECT_EQ(ReportFieldTextIndex(TReportField::AppStartDate), 38);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::ExcNote), 54);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::UserEmail), 58);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::UserPrivileges), 60);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::UserCompany), 59);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::CompPrinter), 77);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::NetDhcp), 90);
  EXPECT_EQ(ReportFieldTextIndex(TReportField::CustomInformation), 91);
}

// Only zero is raised to one. Negative values and a zero ErrorsBeforeExitButton are stored as
// given.
TEST(Options, LogMaxEntriesOfZeroBecomesOne) {
  TVaviroModuleOptions o("");
  o.SetLogMaxEntries(0);
  EXPECT_EQ(o.LogMaxEntries(), 1);
  o.SetLogMaxEntries(-5);
  EXPECT_EQ(o.LogMaxEntries(), -5);
  o.SetErrorsBeforeExitButton(0);
  EXPECT_EQ(o.ErrorsBeforeExitButton(), 0);
}

// The constructor finds the module by file name. Empty or unloaded names give handle 0, and libc
// gives the module that holds printf.
TEST(Options, ConstructorLooksTheModuleUp) {
  EXPECT_EQ(TVaviroModuleOptions("").OwnerModuleHandle(), 0u);
  EXPECT_EQ(TVaviroModuleOptions("libnot-loaded.so").OwnerModuleHandle(), 0u);
  EXPECT_EQ(TVaviroModuleOptions("libc.so.6").OwnerModuleHandle(), ModuleOfAddress(reinterpret_cast<void*>(&std::printf)));
  TVaviroModuleOptions self(FilePart(ExecutablePath()));
  EXPECT_EQ(self.OwnerModuleHandle(), CrashReporterModuleHandle());
  EXPECT_EQ(ModuleFileName(self.OwnerModuleHandle()), ExecutablePath());
}

// Assign copies every setting, text and filter, but the target keeps its own owner name and
// handle.
TEST(Options, AssignCopiesAllButTheOwner) {
  TVaviroModuleOptions source("libc.so.6");
  source.SetMailServer("smtp.example.com");
  source.SetLogFileOptions(TLogFileOptions{TLogFileOption::CountDuplicates});
  source.SetReportFields(TReportFields{TReportField::CustomInformation});
  source.SetPreBuildCommand("make");
  source.SetCaptureEnabled(false);
  source.SetText(0, "Informação.");
  source.Filters().Add({true, "EAccessViolation", "Falhou", TFilterScope::Handled, TFilterDialog::Detailed,
                        TFilterHandler::RunTime, TExitAction::Terminate});

  TVaviroModuleOptions target("");
  target.Filters().Add({});
  target.Filters().Add({});
  // The target's two filters are replaced, not appended to, so only the source's one filter
  // remains.
  target.Assign(&source);
  EXPECT_EQ(target.OwnerModuleName(), "");
  EXPECT_EQ(target.OwnerModuleHandle(), 0u);
  EXPECT_EQ(target.MailServer(), "smtp.example.com");
  EXPECT_EQ(target.LogFileOptions(), TLogFileOptions{TLogFileOption::CountDuplicates});
  // CustomInformation is bit 47, the highest of the 48 default field bits.
  EXPECT_EQ(target.ReportFields().Raw(), 1ull << 47);
  EXPECT_EQ(target.PreBuildCommand(), "make");
  EXPECT_FALSE(target.CaptureEnabled());
  EXPECT_EQ(target.RawText(0), "Informação.");
  ASSERT_EQ(target.Filters().Count(), 1u);
  EXPECT_EQ(target.Filters()[0], source.Filters()[0]);
  source.Filters()[0].FilterMessage = "changed";  // a copy, not a shared record
  EXPECT_EQ(target.Filters()[0].FilterMessage, "Falhou");
}

// A null source throws EConvertError with the exact message below. Assigning an object to itself
// leaves its values as they were.
TEST(Options, AssignFromNothingIsRefusedAndFromItselfDoesNothing) {
  TVaviroModuleOptions o("");
  o.SetMailServer("kept");
  try {
    o.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Impossible to assign nil as TVaviroModuleOptions.");
  }
  o.Assign(&o);
  EXPECT_EQ(o.MailServer(), "kept");
}

// Outside an update, each setter and each filter-list change sends one notification. Inside
// BeginUpdate/EndUpdate none are sent, not even by EndUpdate, so a caller that wants one calls
// Notify.
TEST(Options, NotifiesOncePerChangeAndHoldsBackInsideAnUpdate) {
  CountingOptions o;
  ASSERT_EQ(o.OwnerModuleHandle(), CrashReporterModuleHandle());
  // Reset so the count covers only the changes that follow.
  o.changes = 0;
  o.SetMailServer("a");
  o.SetText(5, "Geral");
  EXPECT_EQ(o.changes, 2);

  o.changes = 0;
  o.BeginUpdate();
  o.SetMailServer("b");
  o.Filters().Add({});
  o.EndUpdate();
  EXPECT_EQ(o.changes, 0);
  o.Notify();
  EXPECT_EQ(o.changes, 1);

  o.changes = 0;
  o.Filters().Add({});
  o.Filters().Add({});
  o.Filters().Delete(0);
  o.Filters().Clear();
  // Add, Add, Delete and Clear send one notification each, giving 4.
  EXPECT_EQ(o.changes, 4);

  TVaviroModuleOptions other("libc.so.6");
  other.Filters().Add({});
  other.Filters().Add({});
  o.changes = 0;
  o.Assign(&other);
  // Copying two filters and every setting still sends a single notification.
  EXPECT_EQ(o.changes, 1);
  o.changes = 0;
  o.SetDefaults();
  // SetDefaults also empties the filters, sends one notification and leaves no update open.
  EXPECT_EQ(o.changes, 1);
  EXPECT_EQ(o.Filters().Count(), 0u);
  EXPECT_EQ(o.UpdateDepth(), 0);
}

// These options belong to libc, not the reporter's module, so neither setters nor filter changes
// notify.
TEST(Options, OptionsOfAnotherModuleDoNotNotify) {
  CountingOptions o("libc.so.6");
  o.SetMailServer("x");
  o.Filters().Add({});
  EXPECT_EQ(o.changes, 0);
}

// A stand-in stream format: one byte that becomes FreezeSeconds; 'X' fails the read.
void WriteSeconds(const TVaviroModuleOptions& o, std::ostream& out) { out.put(static_cast<char>(o.FreezeSeconds())); }
// Reads one byte. 'X' or end of stream throws, and any other byte becomes FreezeSeconds, so "\x07"
// gives 7.
void ReadSeconds(TVaviroModuleOptions& o, std::istream& in) {
  const int c = in.get();
  if (c == 'X' || c == EOF) throw std::runtime_error("Stream read error");
  o.SetFreezeSeconds(c);
}

// LoadFromStream empties the filters before reading and sends exactly one notification, whether
// the read succeeds or throws.
TEST(Options, LoadFromStreamEmptiesFiltersAndNotifiesOnceEvenWhenReadingFails) {
  TVaviroModuleOptions::SetStreamFormat(WriteSeconds, ReadSeconds);
  CountingOptions o;
  o.Filters().Add({});
  o.changes = 0;
  std::istringstream good("\x07");
  o.LoadFromStream(good);
  EXPECT_EQ(o.FreezeSeconds(), 7);
  EXPECT_EQ(o.Filters().Count(), 0u);
  EXPECT_EQ(o.changes, 1);

  o.Filters().Add({});
  o.changes = 0;
  std::istringstream bad("X");
  // The read throws before SetFreezeSeconds runs, so FreezeSeconds keeps 7. The update depth still
  // returns to 0 and one notification is sent.
  EXPECT_THROW(o.LoadFromStream(bad), std::runtime_error);
  EXPECT_EQ(o.UpdateDepth(), 0);
  EXPECT_EQ(o.changes, 1);
  EXPECT_EQ(o.FreezeSeconds(), 7);

  const std::string file = testing::TempDir() + "options.bin";
  o.SetFreezeSeconds(42);
  o.SaveToFile(file);
  TVaviroModuleOptions copy("");
  copy.LoadFromFile(file);
  EXPECT_EQ(copy.FreezeSeconds(), 42);
  // A missing file raises EFileError, not the stream format's error.
  EXPECT_THROW(copy.LoadFromFile(file + ".missing"), EFileError);
  TVaviroModuleOptions::SetStreamFormat(nullptr, nullptr);
  // With no stream format registered, saving throws logic_error.
  EXPECT_THROW(o.SaveToFile(file), std::logic_error);
}

// Names between percent signs are matched regardless of case. A span with a space or no closing
// percent is kept as text, an unset name becomes empty, and inserted values are not scanned again.
TEST(ExpandVariables, ReplacesReferencesAndLeavesTheRest) {
  setenv("TEMP", "/tmp/dz", 1);
  setenv("DZ_LOOP", "%TEMP%", 1);
  unsetenv("DZ_UNSET");
  // Both spellings are unset so that %date% cannot come from the environment and must give the
  // locale's date, as strftime's %x does.
  unsetenv("date");
  unsetenv("DATE");
  char today[64];
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(today, sizeof today, "%x", &local);
  const std::pair<std::string, std::string> cases[] = {
      {"%TEMP%\\x", "/tmp/dz\\x"},
      {"%temp%/log", "/tmp/dz/log"},  // names written for systems that ignore case
      {"%date%", today},
      {"100%", "100%"},
      {"%a b%", "%a b%"},
      {"%DZ_UNSET%", ""},
      {"a%DZ_UNSET%b", "ab"},
      {"50% off %TEMP%", "50% off /tmp/dz"},
      {"%DZ_LOOP%", "%TEMP%"},  // an inserted value is not expanded again
      {"%TEMP", "%TEMP"},
      {"%%", ""},
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandVariables(text), expanded) << text;
  // A 5000-character value must come back whole between the brackets.
  const std::string longValue(5000, 'v');
  setenv("DZ_LONG", longValue.c_str(), 1);
  EXPECT_EQ(ExpandVariables("<%DZ_LONG%>"), "<" + longValue + ">");
  // %cd% expands to the current working directory.
  EXPECT_EQ(ExpandVariables("%cd%"), fs::current_path().string());
}

class LogFileNameTest : public testing::Test {
 protected:
  // Each process gets its own empty root. XDG_DATA_HOME points inside it, so the per-user fallback
  // folder is created and removed with the root.
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("dzlog-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Root() const { return root_.string(); }
  fs::path root_;
};

// A folder path gives the module's file name without its extension plus ".dzl", and the folder is
// created. A path ending in .DZL is used as the file itself. An empty path puts the log beside the
// module, and references in the path are expanded.
TEST_F(LogFileNameTest, FolderFileOrBesideTheModule) {
  TVaviroModuleOptions o(Root() + "/bin/prog.vshost");
  o.SetLogFilePath(Root() + "/logs");
  EXPECT_EQ(o.LogFileName(Root() + "/bin/prog"), Root() + "/logs/prog.dzl");
  EXPECT_TRUE(fs::is_directory(Root() + "/logs"));
  EXPECT_FALSE(fs::exists(Root() + "/logs/prog.dzl"));  // the write test leaves nothing behind

  o.SetLogFilePath(Root() + "/logs/Todos.DZL");
  EXPECT_EQ(o.LogFileName(Root() + "/bin/prog"), Root() + "/logs/Todos.DZL");

  o.SetLogFilePath("");
  fs::create_directories(Root() + "/bin");
  // The ".so" extension is replaced, so prog.so gives prog.dzl.
  EXPECT_EQ(o.LogFileName(Root() + "/bin/prog.so"), Root() + "/bin/prog.dzl");
  EXPECT_EQ(o.LogFileName(), Root() + "/bin/prog.dzl");  // the owner's name, ".vshost" dropped

  setenv("DZ_LOGS", (Root() + "/var").c_str(), 1);
  o.SetLogFilePath("%DZ_LOGS%/crash");
  EXPECT_EQ(o.LogFileName(Root() + "/bin/prog"), Root() + "/var/crash/prog.dzl");
}

// When the configured place cannot be written, the name moves to
// XDG_DATA_HOME/DidaziZez/<executable file name>/, and that folder is created.
TEST_F(LogFileNameTest, UnwritablePlaceFallsBackToThePerUserFolder) {
  TVaviroModuleOptions o("");
  o.SetLogFilePath("/proc/nao-gravavel");
  const std::string expected = Root() + "/xdg/DidaziZez/" + FilePart(ExecutablePath()) + "/prog.dzl";
  EXPECT_EQ(o.LogFileName("/opt/prog"), expected);
  EXPECT_TRUE(fs::is_directory(FolderPart(expected)));

  // If the fallback cannot be written either, the configured name is returned unchanged.
  setenv("XDG_DATA_HOME", "/proc/tambem-nao", 1);  // nowhere to write: the name stays
  EXPECT_EQ(o.LogFileName("/opt/prog"), "/proc/nao-gravavel/prog.dzl");
}

// With ComputerNameInLogName, "_" plus the sanitised computer name goes before ".dzl", both for a
// folder and for an explicit file name.
TEST_F(LogFileNameTest, ComputerNameGoesBeforeTheExtension) {
  TVaviroModuleOptions o("");
  o.SetLogFilePath(Root());
  TLogFileOptions options = o.LogFileOptions();
  o.SetLogFileOptions(options.Include(TLogFileOption::ComputerNameInLogName));
  EXPECT_EQ(o.LogFileName("/opt/prog"), Root() + "/prog_" + SanitisedComputerName() + ".dzl");
  o.SetLogFilePath(Root() + "/x.dzl");
  EXPECT_EQ(o.LogFileName("/opt/prog"), Root() + "/x_" + SanitisedComputerName() + ".dzl");
}

TEST(SanitisedComputerName, ReplacesReservedCharactersAndKeeps15) {
  // Each reserved character becomes '_', giving the 21-character "a_b_c_d_e_f_g_h_i_jkl", which is
  // then cut to its first 15 characters.
  EXPECT_EQ(SanitisedComputerName("a\"b*c/d:e<f>g?h\\i|jkl"), "a_b_c_d_e_f_g_h");
  EXPECT_EQ(SanitisedComputerName("balcao-01"), "balcao-01");
  EXPECT_LE(SanitisedComputerName().size(), 15u);
  EXPECT_FALSE(SanitisedComputerName().empty());
}

// Only the executable's file name counts, compared regardless of case. A folder with the IDE's
// name does not count, and this test program is not the IDE.
TEST(Ide, RecognisedByTheExecutablesNameAlone) {
  EXPECT_TRUE(IsInsideIde("/usr/bin/didazizez-ide"));
  EXPECT_TRUE(IsInsideIde("/opt/DidaZiZez-IDE"));
  EXPECT_FALSE(IsInsideIde("/usr/bin/corrigelotes"));
  EXPECT_FALSE(IsInsideIde("/opt/didazizez-ide/corrigelotes"));
  EXPECT_FALSE(IsInsideIde());

  TVaviroModuleOptions o("");
  TDialogOptions dialog = o.DialogOptions();
  o.SetDialogOptions(dialog.Include(TDialogOption::OwnColours));
  // Outside the IDE the texts keep their defaults. Inside it, texts 26 and 27 are replaced and
  // OwnColours is removed from the dialog options.
  ApplyIdeBehaviour(o, false);
  EXPECT_EQ(o.RawText(27), "Restart application.");
  ApplyIdeBehaviour(o, true);
  EXPECT_EQ(o.RawText(26), "The IDE has raised an exception.\r\n ");
  EXPECT_EQ(o.RawText(27), "Restart the IDE");
  EXPECT_FALSE(o.DialogOptions().Contains(TDialogOption::OwnColours));
}

// With no lookup registered, the call throws EAssertionFailed, and the message names the
// executable path.
TEST(CurrentDidaziZezOptions, FailsTheAssertionUntilTheModulesListAnswers) {
  SetModuleOptionsLookup(nullptr);
  try {
    CurrentDidaziZezOptions();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()),
              "\r\nCannot use 'CurrentDidaziZezOptions' function in module \"" + ExecutablePath() +
                  "\" without activate DidaziZez.\r\nTo activate DidaziZez use the new IDE \"Project/DidaziZez "
                  "Options...\" menu.");
  }
  TVaviroModuleOptions mine(FilePart(ExecutablePath()));
  // The lookup answers only for the reporter's module handle, and the function returns that very
  // object. The lookup is cleared afterwards so later tests start without one.
  SetModuleOptionsLookup([&](TModuleHandle h) { return h == CrashReporterModuleHandle() ? &mine : nullptr; });
  EXPECT_EQ(&CurrentDidaziZezOptions(), &mine);
  SetModuleOptionsLookup(nullptr);
}

// The switches act at once on the current options (those of the module that carries
// the reporter); the working copy, refilled for every failure, and other modules'
// options switch nothing.
TEST(ModuleOptionsEx, CurrentOptionsSwitchCaptureAndTheFreezeWatchAtOnce) {
  // Each control call is recorded so the sequence can be compared.
  std::vector<bool> watch, capture;
  TVaviroModuleOptionsEx::SetFreezeWatchControl([&](bool run) { watch.push_back(run); });
  TVaviroModuleOptionsEx::SetCaptureControl([&](bool on) { capture.push_back(on); });
  TVaviroModuleOptionsEx current(ModuleFileName(CrashReporterModuleHandle())), working(""), other("libother.so");
  SetWorkingOptions(&working);
  other.SetFreezeWatch(true);
  working.SetFreezeWatch(true);
  working.SetCaptureEnabled(false);
  // Changes to another module's options or to the working copy reach neither control.
  EXPECT_TRUE(watch.empty());
  EXPECT_TRUE(capture.empty());
  current.SetFreezeWatch(true);
  current.SetCaptureEnabled(false);
  current.SetCaptureEnabled(true);
  current.SetFreezeWatch(false);
  // Each of the four calls on the current options sends one watch call. Turning capture off stops
  // the watch and turning it on starts it again, giving true, false, true, false.
  EXPECT_EQ(watch, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(capture, (std::vector<bool>{false, true}));
  SetWorkingOptions(nullptr);
  TVaviroModuleOptionsEx::SetFreezeWatchControl(nullptr);
  TVaviroModuleOptionsEx::SetCaptureControl(nullptr);
}

// One setter publishes once, and Reload reads the shared block once.
TEST(ModuleOptionsEx, ChangesArePublishedAndReadBack) {
  int published = 0, reloaded = 0;
  TVaviroModuleOptionsEx::SetSharedBlock([&](const TVaviroModuleOptionsEx&) { ++published; },
                                         [&](TVaviroModuleOptionsEx&) { ++reloaded; });
  TVaviroModuleOptionsEx own(FilePart(ExecutablePath()));
  own.SetMailServer("x");
  own.Reload();
  EXPECT_EQ(published, 1);
  EXPECT_EQ(reloaded, 1);
  TVaviroModuleOptionsEx::SetSharedBlock(nullptr, nullptr);
}
}  // namespace

namespace {
// The wait limits live in the INI form's [Limits] and in a module's .dzlimits text.
TEST(OptionsIni, LimitsAreReadWrittenAndChecked) {
  // FailingThreadWaitSeconds defaults to 3600, the dialog's wait.
  TVaviroModuleOptions o("");
  EXPECT_EQ(o.FailingThreadWaitSeconds(), 3600);  // the default dialog waits for a person
  std::istringstream in("[Options]\nDialogKind=None\n[Limits]\nReportWaitSeconds=5\n");
  ReadOptionsIni(o, in);
  EXPECT_EQ(o.ReportWaitSeconds(), 5);
  EXPECT_EQ(o.DialogWaitSeconds(), 3600);
  // With DialogKind=None it follows ReportWaitSeconds, 5, while DialogWaitSeconds keeps 3600.
  EXPECT_EQ(o.FailingThreadWaitSeconds(), 5);
  std::ostringstream out;
  WriteOptionsIni(o, out);
  // Both limits are written under [Limits], ReportWaitSeconds first.
  EXPECT_NE(out.str().find("[Limits]\nReportWaitSeconds=5\nDialogWaitSeconds=3600\n"), std::string::npos) << out.str();
  TVaviroModuleOptions copy("");
  ReadLimitsText(copy, LimitsText(o));
  EXPECT_EQ(copy.ReportWaitSeconds(), 5);
  // A value that is not a number and an unknown key both throw runtime_error.
  for (const char* bad : {"ReportWaitSeconds=soon\n", "Seconds=3\n"}) EXPECT_THROW(ReadLimitsText(copy, bad), std::runtime_error) << bad;
}

// The network bounds of a delivery travel the same way, and none of them can be switched off.
TEST(OptionsIni, NetworkLimitsTravelWithTheLimitsAndStayOn) {
  // The default delivery time is positive and shorter than the report wait.
  TVaviroModuleOptions o("");
  EXPECT_GT(o.DeliverySeconds(), 0);
  EXPECT_LT(o.DeliverySeconds(), o.ReportWaitSeconds()) << "a delivery ends within the report limit";
  std::istringstream in("[Limits]\nDeliverySeconds=7\nReplyBytes=4096\nBodyBytes=100000\nQueueExitSeconds=2\n");
  ReadOptionsIni(o, in);
  TVaviroModuleOptions copy("");
  ReadLimitsText(copy, LimitsText(o));
  TVaviroModuleOptions assigned("");
  assigned.Assign(&copy);
  // The four network limits survive a text round trip and then Assign.
  for (const TVaviroModuleOptions* read : {&copy, &assigned}) {
    EXPECT_EQ(read->DeliverySeconds(), 7);
    EXPECT_EQ(read->ReplyBytes(), 4096);
    EXPECT_EQ(read->BodyBytes(), 100000);
    EXPECT_EQ(read->QueueExitSeconds(), 2);
  }
  // Out-of-range values are raised, not refused: seconds to 1, byte limits to 1024, and the queue
  // exit to 0.
  ReadLimitsText(copy, "DeliverySeconds=0\nReplyBytes=-1\nBodyBytes=0\nQueueExitSeconds=-5\n");
  EXPECT_EQ(copy.DeliverySeconds(), 1);
  EXPECT_EQ(copy.ReplyBytes(), 1024);
  EXPECT_EQ(copy.BodyBytes(), 1024);
  EXPECT_EQ(copy.QueueExitSeconds(), 0);
}

// The minidump's kind and size cap travel with the limits; a kind that is none of the
// three is refused, and the full dump's cap cannot be set below a mebibyte.
TEST(OptionsIni, MinidumpKindTravelsWithTheLimits) {
  // The default kind is Stacks. None keeps the default 256 MiB cap, Full keeps 5000000, and a cap
  // of 12 is raised to 1 MiB.
  TVaviroModuleOptions o("");
  EXPECT_EQ(o.MinidumpKind(), TMinidumpKind::Stacks);
  const struct {
    const char* text;
    TMinidumpKind kind;
    std::int64_t fullBytes;
  } cases[] = {
      {"MinidumpKind=None\n", TMinidumpKind::None, 256ll << 20},
      {"MinidumpKind=Full\nMinidumpFullBytes=5000000\n", TMinidumpKind::Full, 5000000},
      {"MinidumpKind=Stacks\nMinidumpFullBytes=12\n", TMinidumpKind::Stacks, 1 << 20},
  };
  // Each case is checked after reading, after a text round trip and after Assign.
  for (const auto& c : cases) {
    TVaviroModuleOptions read("");
    ReadLimitsText(read, c.text);
    TVaviroModuleOptions again(""), assigned("");
    ReadLimitsText(again, LimitsText(read));
    assigned.Assign(&again);
    for (const TVaviroModuleOptions* each : {&read, &again, &assigned}) {
      EXPECT_EQ(each->MinidumpKind(), c.kind) << c.text;
      EXPECT_EQ(each->MinidumpFullBytes(), c.fullBytes) << c.text;
    }
  }
  // A kind other than None, Stacks or Full throws runtime_error.
  EXPECT_THROW(ReadLimitsText(o, "MinidumpKind=Everything\n"), std::runtime_error);
}
}  // namespace
