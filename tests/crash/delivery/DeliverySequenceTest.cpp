// The sending of a report: which channels run with what, the events around them (veto
// and retry), the result, the clipboard, the archive kept and queued on failure, the
// clean-up, the progress window's state, and the send thread's hold on the processing lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "capture/engine/Engine.h"
#include "capture/engine/Events.h"
#include "capture/engine/Warnings.h"
#include "delivery/ArchiveKeeping.h"
#include "delivery/DeliverySequence.h"
#include "delivery/OfflineQueue.h"
#include "delivery/QueuedDelivery.h"
#include "delivery/SendThread.h"
#include "platform/Folders.h"
#include "platform/Modules.h"

using namespace dz;

namespace {
// Options built with an empty string for the base constructor, as in the other delivery tests.
struct Options : TVaviroModuleOptions {
  Options() : TVaviroModuleOptions("") {}
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// "name size" per entry of a zip archive, from the system's unzip.
std::string ArchiveListing(const std::string& zip) {
  std::string listing;
  // The path is quoted for the shell and errors are discarded, so an unreadable archive gives an
  // empty listing.
  if (FILE* out = ::popen(("unzip -Zl '" + zip + "' 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
      char name[256];
      unsigned long size = 0;
      // "-rw----     2.0 fat     1234 bX defN 26-Dec-14 01:02 crash.dmp"
      if (std::sscanf(line, "%*s %*s %*s %lu %*s %*s %*s %*s %*s %255s", &size, name) == 2)
        listing += std::string(name) + " " + std::to_string(size) + "\n";
    }
    ::pclose(out);
  }
  return listing;
}

// Records what each channel was given, and whether its files existed at that moment.
struct FakeChannels : IDeliveryChannels {
  struct Call {
    std::string channel;
    std::string body;
    std::vector<TSentFile> files;
    // Checked when the call is made, since the sequence removes its files afterwards.
    bool filesExisted = true;
    // Filled only for a file whose display name is BugReport.zip, read while the channel still
    // holds it.
    std::string archived;  // the entries of the archive it was given, as unzip lists them
  };
  std::vector<Call> calls;
  // Each failed attempt counts this down, so 1 makes only the first attempt fail.
  int mailFailures = 0;  // this many mail attempts fail
  bool webSucceeds = true, clientSucceeds = true, throwOnMail = false;

  Call Record(const std::string& channel, const std::string& body, const std::vector<TSentFile>& files) {
    Call call{channel, body, files, true, ""};
    for (const TSentFile& f : files) {
      call.filesExisted = call.filesExisted && Exists(f.Path);
      if (f.DisplayName == "BugReport.zip") call.archived = ArchiveListing(f.Path);
    }
    calls.push_back(call);
    return call;
  }
  // Records the call and moves the progress before failing or throwing, so progress updates run in
  // every outcome.
  bool SendSmtp(const TMailJob& job, TSendProgress& progress) override {
    Record("smtp", job.Body, job.Files);
    progress.SetStatus("sending");
    progress.SetPosition(50);
    // Thrown after recording, so the sequence itself has to turn a channel's exception into a
    // failure.
    if (throwOnMail) throw std::runtime_error("socket gone");
    if (mailFailures > 0) {
      --mailFailures;
      // Leaves the error an SMTP refusal would, then reports failure.
      Warn(TDidaziZezErrorCode::eeEmailSMTPError, "refused");
      return false;
    }
    return true;
  }
  bool SendMailClient(const TMailJob& job) override {
    Record("client", job.Body, job.Files);
    return clientSucceeds;
  }
  bool SendMailCommand(const TMailJob& job) override {
    // Body and ReportText are joined with |, so a test can see which report text the command route
    // was given.
    Record("command", job.Body + "|" + job.ReportText, job.Files);
    return true;
  }
  bool SendWeb(const TWebJob& job, TSendProgress&) override {
    Record("web", job.ReportText, job.Files);
    return webSucceeds;
  }
  // Channel names in call order, compared whole by the tests.
  std::vector<std::string> Channels() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.channel);
    return names;
  }
};

struct FakeUser : IDeliveryUser {
  std::vector<std::string> results, clipboard;
  void ShowResult(const std::string& caption, const std::string& text, bool error) override {
    // Caption, text and error or info joined with |, so one string per result can be compared.
    results.push_back(caption + "|" + text + (error ? "|error" : "|info"));
  }
  void CopyToClipboard(const std::string& text) override { clipboard.push_back(text); }
};

struct FakeDisplay : IProgressDisplay {
  bool opens = true;
  std::vector<std::string> shown;
  bool Open(const TProgressWindowRequest& r) override {
    // Records window kind and caption; opens decides whether Open reports success.
    shown.push_back(std::string("open ") + (r.Modal ? "modal " : "modeless ") + r.Caption);
    return opens;
  }
  void ShowStatus(const std::string& text) override { shown.push_back("status " + text); }
  void ShowPosition(int position) override { shown.push_back("position " + std::to_string(position)); }
  void Close() override { shown.push_back("close"); }
};

class DeliveryTest : public testing::Test {
 protected:
  // Each test gets a fresh temporary root holding a work folder; a log path, a recipient, a body
  // and the result message option are set so mail has somewhere to go and the outcome is shown.
  DeliveryTest() {
    std::string pattern = testing::TempDir() + "delivery-XXXXXX";
    root_ = std::string(::mkdtemp(pattern.data())) + "/";
    work_ = root_ + "work/";
    ::mkdir(work_.c_str(), 0700);
    o_.SetLogFilePath(root_);
    o_.SetMailRecipients("support@example.com");
    o_.SetMailBody("Body");
    o_.SetDeliveryOptions(TDeliveryOptions({TDeliveryOption::ShowResultMessage}));
    o_.SetHandlingOptions(THandlingOptions(0));
    o_.SetQueueFailedReports(false);
    in_.Options = &o_;
    in_.Record = &record_;
    in_.TextToSend = "REPORT TEXT";
    in_.FullReportText = "FULL REPORT";
    in_.WorkFolder = work_;
    in_.LogPath = root_ + "app.dzl";
    in_.Interactive = true;
    record_.Options = &o_;
    // Events are reset here and in the destructor so handlers set by one test never run in
    // another.
    GlobalEvents() = TGlobalEvents{};
  }
  ~DeliveryTest() override {
    GlobalEvents() = TGlobalEvents{};
    RemoveFolderTree(work_);
    // The queue folder is derived from the log path, the same folder a failed report is queued in.
    RemoveFolderTree(TOfflineQueue::FolderFor(in_.LogPath) + "/");
  }
  bool Run() {
    // A new progress and sequence on each run, over the fixture's fakes, so runs within one test
    // share only the fakes' records.
    TSendProgress progress(&display_);
    TDeliverySequence sequence(channels_, progress, user_);
    return sequence.Run(in_);
  }

  std::string root_, work_;
  Options o_;
  TVaviroExceptionRecord record_;
  TDeliveryInputs in_;
  FakeChannels channels_;
  FakeUser user_;
  FakeDisplay display_;
};

TEST_F(DeliveryTest, ChannelsGetTheArchiveOrTheReportInTheBody) {
  struct Case {
    TMailDelivery mail;
    TWebDelivery web;
    bool appendToBody;
    std::vector<std::string> channels;
    std::string mailBody;
    std::size_t webFiles;
  };
  // With appendToBody the mail body is Body, three CRLFs and the report text; the web channel gets
  // one file in every case where it runs.
  const Case cases[] = {
      {TMailDelivery::SmtpClient, TWebDelivery::None, false, {"smtp"}, "Body", 0},
      {TMailDelivery::SmtpClient, TWebDelivery::None, true, {"smtp"}, "Body\r\n\r\n\r\nREPORT TEXT", 0},
      {TMailDelivery::None, TWebDelivery::Http, false, {"web"}, "", 1},
      {TMailDelivery::MailClient, TWebDelivery::Ftp, false, {"client", "web"}, "Body", 1},
      {TMailDelivery::SmtpDirect, TWebDelivery::Https, true, {"smtp", "web"}, "Body\r\n\r\n\r\nREPORT TEXT", 1},
  };
  for (const Case& c : cases) {
    // Calls are cleared per case, but user_.results keeps growing; only its last entry is checked
    // after the loop.
    channels_.calls.clear();
    o_.SetMailDelivery(c.mail);
    o_.SetWebDelivery(c.web);
    o_.SetAppendReportToBody(c.appendToBody);
    EXPECT_TRUE(Run());
    const std::string label = std::to_string(int(c.mail)) + "/" + std::to_string(int(c.web)) + "/" + std::to_string(c.appendToBody);
    ASSERT_EQ(channels_.Channels(), c.channels) << label;
    for (const auto& call : channels_.calls) {
      EXPECT_TRUE(call.filesExisted) << label << " " << call.channel;
      if (call.channel != "web") EXPECT_EQ(call.body, c.mailBody) << label;
    }
    // Without the report in the mail body the log copy goes packed in the archive; with
    // it, mail carries no file and the web channel packs its own archive.
    const auto& first = channels_.calls.front();
    if (first.channel != "web") {
      EXPECT_EQ(first.files.size(), c.appendToBody ? 0u : 1u) << label;
      if (!first.files.empty()) EXPECT_EQ(first.files[0].DisplayName, "BugReport.zip") << label;
    }
    if (c.web != TWebDelivery::None) EXPECT_EQ(channels_.calls.back().files.size(), c.webFiles) << label;
    // Both the archive and the log copy in the work folder are gone after each run.
    EXPECT_FALSE(Exists(work_ + "BugReport.zip")) << label << ": the archive is removed afterwards";
    EXPECT_FALSE(Exists(work_ + FilePart(o_.LogFileName()))) << label << ": so is the log copy";
  }
  // Text 144 shown as info after a delivery that got through, because ShowResultMessage is set.
  EXPECT_EQ(user_.results.back(), o_.GetText(0) + "|" + o_.GetText(144) + "|info");
}

// The failure's minidump travels as crash.dmp in the archive of every channel, the report
// in the mail's body or not; without one, nothing of the kind is packed.
TEST_F(DeliveryTest, TheMinidumpGoesInEveryChannelsArchive) {
  // A 3000-byte dump beside the log; that size is what the archive listing is matched against.
  const std::string dump = root_ + "app-1A2B.dmp";
  ASSERT_TRUE(std::ofstream(dump) << std::string(3000, 'M'));
  o_.SetMailDelivery(TMailDelivery::SmtpClient);
  o_.SetWebDelivery(TWebDelivery::Http);
  for (const bool appendToBody : {true, false}) {
    o_.SetAppendReportToBody(appendToBody);
    // Each mode runs once with the dump named and once with an empty name, meaning there is no
    // dump.
    for (const std::string& named : {dump, std::string()}) {
      channels_.calls.clear();
      in_.MinidumpFile = named;
      EXPECT_TRUE(Run());
      ASSERT_EQ(channels_.Channels(), (std::vector<std::string>{"smtp", "web"}));
      for (const auto& call : channels_.calls) {
        // Matches crash.dmp with its full 3000 bytes in the archive that channel was given.
        const bool hasDump = call.archived.find("crash.dmp 3000\n") != std::string::npos;
        EXPECT_EQ(hasDump, !named.empty()) << call.channel << " " << appendToBody << ": " << call.archived;
      }
      EXPECT_FALSE(Exists(work_ + "crash.dmp")) << "the copy is removed with the other files";
    }
  }
  EXPECT_TRUE(Exists(dump)) << "the dump beside the log stays";
}

TEST_F(DeliveryTest, TheMailProgramsCommandRouteWhenItDoesNotTakeTheMail) {
  o_.SetMailDelivery(TMailDelivery::MailClient);
  o_.SetAppendReportToBody(true);
  // The mail client refusing the mail sends the sequence on to the command route.
  channels_.clientSucceeds = false;
  EXPECT_TRUE(Run());
  ASSERT_EQ(channels_.Channels(), (std::vector<std::string>{"client", "command"}));
  EXPECT_EQ(channels_.calls[1].body, "Body|FULL REPORT") << "the command route appends the whole report itself";
}

TEST_F(DeliveryTest, RetryAndVetoThroughTheEvents) {
  o_.SetMailDelivery(TMailDelivery::SmtpClient);
  std::vector<int> actions;
  int retries = 1;
  GlobalEvents().ExceptionActionNotify = [&](TVaviroExceptionRecord&, int action, bool&) { actions.push_back(action); };
  GlobalEvents().ExceptionErrorNotify = [&](TVaviroExceptionRecord&, int action, bool& retry) {
    EXPECT_EQ(action, acAfterMail);
    // retries-- > 0 is true for the first error only: 1 > 0 allows one retry, then 0 > 0 stops.
    retry = retries-- > 0;
  };
  channels_.mailFailures = 1;
  EXPECT_TRUE(Run()) << "the second attempt gets through";
  EXPECT_EQ(channels_.Channels(), (std::vector<std::string>{"smtp", "smtp"}));
  // acBeforeMail comes once before the first attempt, and acAfterMail once, not after each
  // attempt.
  EXPECT_EQ(actions, (std::vector<int>{acBeforeMail, acAfterMail})) << "one action 5 after both attempts";

  // A handler that vetoes the mail: no attempt, and the delivery counts as failed.
  channels_.calls.clear();
  actions.clear();
  GlobalEvents().ExceptionActionNotify = [&](TVaviroExceptionRecord&, int action, bool& execute) {
    actions.push_back(action);
    // Clearing execute vetoes the mail before any channel is called.
    execute = false;
  };
  EXPECT_FALSE(Run());
  EXPECT_TRUE(channels_.calls.empty());
  EXPECT_EQ(actions, (std::vector<int>{acBeforeMail}));
  EXPECT_EQ(user_.results.back(), o_.GetText(0) + "|" + o_.GetText(145) + "|error");
}

TEST_F(DeliveryTest, MailFailingAndWebGettingThroughIsAFailure) {
  o_.SetMailDelivery(TMailDelivery::SmtpClient);
  o_.SetWebDelivery(TWebDelivery::Http);
  o_.SetHandlingOptions(THandlingOptions({THandlingOption::ClipboardOnDeliveryFailure}));
  // No ExceptionErrorNotify handler is set, so there is no retry: mail fails once and web still
  // runs.
  channels_.mailFailures = 5;
  EXPECT_FALSE(Run());
  EXPECT_EQ(channels_.Channels(), (std::vector<std::string>{"smtp", "web"}));
  ASSERT_EQ(user_.results.size(), 1u);
  EXPECT_EQ(user_.results[0], o_.GetText(0) + "|" + o_.GetText(145) + "|error");
  // ClipboardOnDeliveryFailure puts TextToSend, not the full report, on the clipboard.
  EXPECT_EQ(user_.clipboard, (std::vector<std::string>{"REPORT TEXT"}));
}

TEST_F(DeliveryTest, AChannelThatThrowsLeavesNoFilesBehind) {
  o_.SetMailDelivery(TMailDelivery::SmtpClient);
  o_.SetDeliveryOptions(TDeliveryOptions({TDeliveryOption::AttachLastWebPage, TDeliveryOption::AttachXmlCopy}));
  in_.LastWebPage = "<html/>";
  const std::string logCopy = FilePart(o_.LogFileName()), xmlCopy = ChangeFileExt(logCopy, ".xml");
  // The XML copy is written into the folder the sequence passes in, so the check below finds out
  // whether the sequence removed it from the work folder.
  in_.WriteXmlCopy = [&](const std::string& folder) { std::ofstream(folder + xmlCopy) << "<xml/>"; };
  channels_.throwOnMail = true;
  EXPECT_FALSE(Run());
  // The exception is recorded as an SMTP error whose message carries the exception's text.
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeEmailSMTPError);
  EXPECT_NE(LastErrorMessage().find("socket gone"), std::string::npos) << LastErrorMessage();
  // Every file written for the mail is removed even though the channel threw.
  for (const std::string& name : {std::string("BugReport.zip"), logCopy, xmlCopy, std::string("LastHTMLPage.html")})
    EXPECT_FALSE(Exists(work_ + name)) << name;
}

TEST_F(DeliveryTest, AFailedReportsArchiveIsKeptBesideTheLogAndQueued) {
  o_.SetMailDelivery(TMailDelivery::SmtpClient);
  o_.SetHandlingOptions(THandlingOptions({THandlingOption::KeepArchiveOnDeliveryFailure}));
  o_.SetQueueFailedReports(true);
  channels_.mailFailures = 1;
  EXPECT_FALSE(Run());
  // With KeepArchiveOnDeliveryFailure the archive is moved beside the log in root_, not left in
  // work_.
  EXPECT_EQ(ZipFilesIn(root_), (std::vector<std::string>{"BugReport.zip"}));
  // With QueueFailedReports on, the report is added to the queue folder derived from the log path.
  TOfflineQueue queue(TOfflineQueue::FolderFor(in_.LogPath));
  const auto entries = queue.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].TextToSend, "REPORT TEXT");
  EXPECT_EQ(entries[0].FullText, "FULL REPORT");
  EXPECT_FALSE(entries[0].Archive.empty());

  // The next start sends it with the options then in force, and it leaves the queue.
  channels_.calls.clear();
  // Returns how many queued reports went out, here one, sent through the fake channels with the
  // current options.
  EXPECT_EQ(DeliverQueuedReports(o_, channels_, queue), 1);
  ASSERT_EQ(channels_.Channels(), (std::vector<std::string>{"smtp"}));
  EXPECT_TRUE(channels_.calls[0].filesExisted);
  EXPECT_EQ(channels_.calls[0].files[0].DisplayName, "BugReport.zip");
  EXPECT_TRUE(queue.Entries().empty());
  ::unlink((root_ + "BugReport.zip").c_str());
}

TEST(ArchiveKeeping, TwelveArchivesAreCutToTheTenThatSortLast) {
  std::string pattern = testing::TempDir() + "keep-XXXXXX";
  const std::string folder = std::string(::mkdtemp(pattern.data())) + "/";
  // r10 to r20, eleven archives; with r21 moved in there are twelve.
  for (int i = 10; i < 21; ++i) std::ofstream(folder + "r" + std::to_string(i) + ".zip") << i;
  std::ofstream(folder + "notes.txt") << "stays";
  // A .zip.part name is not counted as an archive until KeepArchive moves it in as r21.zip.
  std::ofstream(folder + "new.zip.part") << "archive";
  ASSERT_TRUE(KeepArchive(folder + "new.zip.part", folder, "r21.zip"));
  const std::vector<std::string> kept = ZipFilesIn(folder);
  ASSERT_EQ(kept.size(), 10u);
  // Names sort as text, so r10 and r11 go and r12 to r21 stay.
  EXPECT_EQ(kept.front(), "r12.zip") << "r10 and r11 sort first and go";
  EXPECT_EQ(kept.back(), "r21.zip");
  EXPECT_TRUE(Exists(folder + "notes.txt"));
  EXPECT_FALSE(KeepArchive(folder + "missing.zip", folder, "x.zip")) << "nothing to move";
  // A name containing ../ is refused and nothing moves, as the count of ten below shows.
  EXPECT_FALSE(KeepArchive(folder + "r21.zip", folder, "../escape.zip")) << "a name cannot leave the folder";
  EXPECT_EQ(ZipFilesIn(folder).size(), 10u);
  RemoveFolderTree(folder);
}

TEST(OfflineQueue, KeepsTheNewestTwentyAndSkipsHalfWrittenEntries) {
  std::string pattern = testing::TempDir() + "queue-XXXXXX";
  const std::string folder = std::string(::mkdtemp(pattern.data())) + "/q";
  TOfflineQueue queue(folder);
  // 25 reports, numbered 0 to 24 in the order they were added.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(queue.Add("", "", "report " + std::to_string(i), "full"));
  ::mkdir((folder + "/.half").c_str(), 0700);  // an entry being written by another process
  const auto entries = queue.Entries();
  ASSERT_EQ(entries.size(), 20u);
  // Entries come oldest first; with twenty kept, reports 0 to 4 are gone.
  EXPECT_EQ(entries.front().TextToSend, "report 5") << "the oldest five were dropped";
  EXPECT_EQ(entries.back().TextToSend, "report 24");
  // A path outside the queue removes nothing: after it and one real removal, 19 entries are left.
  queue.Remove(TQueuedReport{folder + "/../elsewhere"});  // never outside the queue
  queue.Remove(entries.front());
  EXPECT_EQ(queue.Entries().size(), 19u);
  ::rmdir((folder + "/.half").c_str());
  // Empties the queue so the rmdir calls after it can remove q and the mkdtemp folder, whose path
  // is folder without /q.
  for (const auto& e : queue.Entries()) queue.Remove(e);
  ::rmdir(folder.c_str());
  ::rmdir(folder.substr(0, folder.size() - 2).c_str());
}

TEST(SendProgress, ShownOnlyWhenAskedAndNeverGoingBack) {
  Options o;
  o.SetMailDelivery(TMailDelivery::SmtpClient);
  FakeDisplay display;
  TSendProgress progress(&display);
  o.SetDeliveryOptions(TDeliveryOptions(0));
  // Without ShowProgressDialog, Request opens nothing and status changes are dropped.
  progress.Request(o, true, true, false);
  progress.SetStatus("hidden");
  EXPECT_TRUE(display.shown.empty()) << "without ShowProgressDialog";
  o.SetDeliveryOptions(TDeliveryOptions({TDeliveryOption::ShowProgressDialog}));
  for (const bool interactive : {false, true}) {
    // Up tells whether a window is up: only the interactive request opens one, modal here, while
    // the later request with its second argument false opens a modeless one.
    progress.Request(o, true, interactive, !interactive);
    EXPECT_EQ(progress.Up(), interactive);
  }
  // Message 2 of 3 makes the status text 111 followed by 2/3: and the status given.
  progress.SetMessage(2, 3);
  progress.SetStatusWithPrefix("Sending");
  progress.SetPosition(40);
  progress.SetPosition(30);
  // AddPosition adds to the highest position shown: 40 + 5 = 45.
  progress.AddPosition(5);
  // The web upload stage shows text 116 and position 50.
  progress.WebProgress(TUploadStage::Sending, 1, 2);
  progress.Close();
  progress.Request(o, false, true, false);
  progress.SetPosition(10);
  EXPECT_EQ(display.shown,
            (std::vector<std::string>{"open modal " + o.GetText(110), "status " + o.GetText(111) + " 2/3: Sending",
                                      "position 40", "position 45", "status " + o.GetText(116), "position 50", "close",
                                      "open modeless " + o.GetText(110), "position 10"}))
      << "30 is below 40 and is not shown; a new window starts again from 0";
}

TEST(SendThread, ANewFailureWaitsUntilTheDeliveryIsDone) {
  std::atomic<bool> sending{false}, release{false}, finished{false};
  auto job = std::make_unique<TBackgroundDelivery>();
  job->Options = std::make_unique<TVaviroModuleOptions>("");
  job->Options->SetCrashBurstAction(TExitAction::None);
  // Send blocks until release, keeping the send thread inside the delivery while the other thread
  // waits for the lock.
  job->Send = [&](const TDeliveryInputs&) {
    sending = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  job->Finished = [&] { finished = true; };
  TSendThread::Start(std::move(job));
  while (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread failure([&] {
    // What the processing of the next failure does first.
    std::lock_guard<std::recursive_mutex> guard(Engine().ProcessingLock);
    EXPECT_TRUE(finished) << "it got the lock only after the delivery and its clean-up";
  });
  // 100 ms for the failure thread to reach the lock; finished still false shows the delivery has
  // not ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(finished);
  release = true;
  // After release, Send returns, Finished runs, and only then does the failure thread get the lock
  // and run its check.
  failure.join();
  EXPECT_TRUE(finished);
}
}  // namespace
