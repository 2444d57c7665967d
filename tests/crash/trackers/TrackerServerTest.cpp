// Filing failures in fake Mantis, Bugzilla and FogBugz trackers on loopback (tests/servers):
// a first failure files a report with the archive, the same failure raises its counter, a
// closed report is left alone, a counter at 9999 is not raised, a wrong password and a
// missing project give their results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "ServerProcess.h"
#include "capture/engine/Warnings.h"
#include "trackers/Trackers.h"

using namespace dz;

namespace {
struct Tracker {
  const char* kind;
  TWebDelivery delivery;
  // When true, the test also checks that a job naming a project the fake server does not know is
  // refused with a message starting "Invalid selection request."; the FogBugz entry sets it false
  // and skips that step.
  bool projectStep;  // the flow fails with result 4 when the project does not exist
};
// Google Test calls this to print a parameter, so a failure names the tracker by its kind rather
// than dumping the struct's bytes.
void PrintTo(const Tracker& t, std::ostream* out) { *out << t.kind; }

// Reads the fake tracker's own query pages.
class TQuery : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void StatusEvent(TConnectionStage, std::int32_t) override {}
  // A failed request yields an empty string rather than an error, so a server that did not answer
  // shows up as text the callers' find checks do not find.
  std::string Get(const std::string& page) {
    SetPage(page, TRequestMethod::Get);
    THTTPResponse response;
    return Execute(response, false) ? response.Body : std::string();
  }
};

// The search resumes one character after each match, so overlapping occurrences are counted too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TrackerServerTest : public testing::TestWithParam<Tracker> {
 protected:
  // Each test gets its own temporary folder and archive. The explicit length 26 keeps the embedded
  // NUL bytes in the file, and the tests look for exactly this size ("size": 26) in the server's
  // report list as proof that the archive was attached. The last error is cleared so a failure
  // left by an earlier test cannot satisfy this test's checks.
  TrackerServerTest() {
    std::string pattern = testing::TempDir() + "tracker-XXXXXX";
    root_ = std::string(::mkdtemp(pattern.data())) + "/";
    archive_ = root_ + "BugReport.zip";
    std::ofstream(archive_, std::ios::binary) << std::string("PK\3\4 the packed report \0\1\2", 26);
    ClearLastError();
  }
  ~TrackerServerTest() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // The credentials and project given to the fake server match the ones Job puts into each job, so
  // Start must run before Job, which reads port_. A port of 0 means the server did not come up;
  // its output is then printed.
  int Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--user", "reporter", "--password", "s3cret", "--project", "Corrige"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<dztest::TServerProcess>(dztest::TrackerServerCommand(GetParam().kind, args));
    port_ = server_->Port();
    EXPECT_NE(port_, 0) << server_->Output();
    return port_;
  }

  TWebJob Job(const std::string& identifier, const std::string& password = "s3cret") const {
    TWebJob job;
    job.Kind = GetParam().delivery;
    job.Address = "http://127.0.0.1/";
    job.Port = static_cast<std::uint16_t>(port_);
    job.TrackerUser = "reporter";
    job.TrackerPassword = password;
    job.TrackerProject = "Corrige";
    job.TrackerCategory = "General";
    job.TrackerAssignee = "developer";
    job.Version = "1.0";
    job.ClassName = "EAccessViolation";
    job.Message = "Access violation at address 0040AB12.";
    job.Identifier = identifier;
    job.UserSteps = "Clicked Corrigir twice.";
    job.Files = {{archive_, "BugReport.zip"}};
    return job;
  }

  // told starts true so the check shows that SendTrackerReport itself cleared it; the empty last
  // argument means no progress window.
  bool Send(const TWebJob& job) {
    TSendProgress progress;
    bool told = true;
    const bool sent = SendTrackerReport(job, progress, told, {});
    EXPECT_FALSE(told) << "no progress window, no notice";
    return sent;
  }

  std::string Reports() { return TQuery("http://127.0.0.1:" + std::to_string(port_) + "/", "").Get("__reports"); }
  std::string Log() { return TQuery("http://127.0.0.1:" + std::to_string(port_) + "/", "").Get("__log"); }

  std::string root_, archive_;
  int port_ = 0;
  std::unique_ptr<dztest::TServerProcess> server_;
};

// Titles follow "[v<Version> - <count>]: <ClassName> (<Identifier>)". The first send files the
// report with count 1 and the archive; the second finds it and rewrites the title to count 2
// without attaching the archive again; a new identifier starts at 1.
TEST_P(TrackerServerTest, FilesOnceThenRaisesTheCounter) {
  Start();
  ASSERT_TRUE(Send(Job("0A1B"))) << LastErrorMessage() << "\n" << Log();
  std::string reports = Reports();
  EXPECT_NE(reports.find("[v1.0 - 1]: EAccessViolation (0A1B)"), std::string::npos) << reports;
  EXPECT_NE(reports.find("\"size\": 26"), std::string::npos) << "the archive is attached: " << reports;
  EXPECT_NE(reports.find("Access violation at address 0040AB12."), std::string::npos);

  ASSERT_TRUE(Send(Job("0A1B"))) << LastErrorMessage() << "\n" << Log();
  reports = Reports();
  EXPECT_NE(reports.find("\"title\": \"[v1.0 - 2]: EAccessViolation (0A1B)\""), std::string::npos) << reports;
  EXPECT_EQ(reports.find("\"title\": \"[v1.0 - 1]: EAccessViolation (0A1B)\""), std::string::npos)
      << "raised, not filed again";
  EXPECT_EQ(Count(reports, "\"size\": 26"), 1) << "an update sends no attachment";

  // Another failure is another report.
  ASSERT_TRUE(Send(Job("0C0D"))) << LastErrorMessage();
  EXPECT_NE(Reports().find("[v1.0 - 1]: EAccessViolation (0C0D)"), std::string::npos);
}

// The server starts with a closed report whose title holds 0C0C at count 3 and a report at count
// 9999 for CAFE. Both sends succeed, yet both titles stay as they were and the number of titles
// does not change.
TEST_P(TrackerServerTest, AClosedReportAndAFullCounterAreLeftAlone) {
  Start({"--closed-title-contains", "0C0C", "--counter-at", "9999"});
  const std::string before = Reports();
  EXPECT_TRUE(Send(Job("0C0C"))) << "a closed report counts as delivered: " << LastErrorMessage();
  EXPECT_TRUE(Send(Job("CAFE"))) << LastErrorMessage();
  const std::string after = Reports();
  EXPECT_NE(after.find("[v1.0 - 3]: EAccessViolation (0C0C)"), std::string::npos) << after;
  EXPECT_NE(after.find("[v1.0 - 9999]: EAccessViolation (CAFE)"), std::string::npos) << after;
  EXPECT_EQ(Count(after, "\"title\""), Count(before, "\"title\"")) << "nothing filed";
}

TEST_P(TrackerServerTest, AWrongPasswordAndAMissingProjectGiveTheirResults) {
  Start();
  EXPECT_FALSE(Send(Job("0A1B", "wrong")));
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeWebTrakerError);
  // The whole message is compared, including the code and text framing the failure.
  EXPECT_EQ(LastErrorMessage(), "Invalid login request.\r\n\r\nError Code: 0\r\nError Message: \"\"");
  if (!GetParam().projectStep) return;
  TWebJob job = Job("0A1B");
  job.TrackerProject = "Nowhere";
  EXPECT_FALSE(Send(job));
  // rfind with position 0 only matches at the start, so this checks a prefix.
  EXPECT_EQ(LastErrorMessage().rfind("Invalid selection request.", 0), 0u) << LastErrorMessage();
}

// The name generator makes each tracker kind the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Trackers, TrackerServerTest,
                         testing::Values(Tracker{"mantis", TWebDelivery::Mantis, true},
                                         Tracker{"bugzilla", TWebDelivery::Bugzilla, true},
                                         Tracker{"fogbugz", TWebDelivery::FogBugz, false}),
                         [](const testing::TestParamInfo<Tracker>& info) { return std::string(info.param.kind); });
}  // namespace
