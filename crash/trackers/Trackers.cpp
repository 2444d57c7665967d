/*
 * Drives one report submission to a web tracker. SendTrackerReport turns the job into a
 * TTrackerRequest, picks the sender for the tracker kind and gives it a factory for
 * progress-reporting connections. The sender's Send opens one connection, runs the tracker's Flow
 * over it and closes it. The result code then becomes a closed-case notice or a warning with the
 * server's error code. The shared helpers live here as well: text search, conversion to UTF-8,
 * field lookup and the connection's progress steps.
 */
#include "trackers/Trackers.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "capture/engine/Warnings.h"
#include "capture/options/DefaultTexts.h"
#include "capture/options/ExpandVariables.h"
#include "trackers/HtmlScan.h"
#include "trackers/TrackerPages.h"
#include "transport/WebAddress.h"
#include "platform/SystemProbes.h"
#include "platform/Text.h"

namespace dz {

bool Contains(const std::string& body, const std::string& what) { return body.find(what) != std::string::npos; }

// An empty `what` counts as found in any non-empty body.
bool ContainsIgnoringCase(const std::string& body, const std::string& what) {
  const auto at = std::search(body.begin(), body.end(), what.begin(), what.end(),
                              [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  return at != body.end();
}

// Text of the system's character set as UTF-8 (unchanged when that already is UTF-8, or
// when it cannot be converted).
std::string ToUtf8(const std::string& text) {
  const char* codeset = nl_langinfo(CODESET);
  // Nothing is converted when the locale reports no codeset, the codeset already is UTF-8, or the
  // text is empty.
  if (!codeset || std::strcmp(codeset, "UTF-8") == 0 || text.empty()) return text;
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // The buffer holds four output bytes per input byte plus four. Any conversion error returns the
  // input unchanged.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size(), outLeft = out.size();
  char* to = out.data();
  const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

bool Run(THTTPConnectionBase& c, THTTPResponse& response, bool withProgress) {
  return c.Execute(response, withProgress);
}

// trDone and any unlisted code map to Unknown.
TTrackerText TrackerResultText(int result) {
  switch (result) {
    case trClosed: return TTrackerText::Closed;
    case trLogin: return TTrackerText::Login;
    case trProject: return TTrackerText::Project;
    case trSearch: return TTrackerText::Search;
    case trInsert: return TTrackerText::Insert;
    case trModify: return TTrackerText::Modify;
    default: return TTrackerText::Unknown;
  }
}

std::string FieldLine(const TLines& fields, const std::string& name) {
  for (const std::string& line : fields)
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  return {};
}

int THTTPSendReport::Send(const TTrackerRequest& request, THTTPResponse& response) {
  std::unique_ptr<THTTPConnectionBase> connection = ConnectionClass(request.Address, request.ProxyAddress, request.Settings);
  connection->Open();
  const int result = Flow(*connection, request, response);
  // Close runs whatever result Flow returned.
  connection->Close();
  return result;
}

THTTPConnection::~THTTPConnection() {
  try {
    // A destructor must not throw, so any exception from Close is swallowed.
    Close();
  } catch (...) {
  }
}

void THTTPConnection::StatusEvent(TConnectionStage stage, std::int32_t value) {
  // Each stage's status text, in the stages' order.
  static constexpr TProgressText texts[] = {
      TProgressText::Connecting, TProgressText::Connected, TProgressText::Login, TProgressText::SelectProject,
      TProgressText::Searching, TProgressText::Modifying, TProgressText::Sending, TProgressText::Sent,
      TProgressText::Disconnecting, TProgressText::Disconnected};
  static_assert(std::size(texts) == static_cast<std::size_t>(TConnectionStage::Disconnected) + 1);
  const auto index = static_cast<std::size_t>(stage);
  // A stage value past the table leaves status and position untouched.
  if (index >= std::size(texts)) return;
  progress_.SetStatus(progress_.Text(texts[index]));
  switch (stage) {
    case TConnectionStage::Connecting:
      progress_.ResetPosition();
      progress_.SetPosition(5);
      break;
    case TConnectionStage::Connected:
    case TConnectionStage::Login:
    case TConnectionStage::SelectProject:
    case TConnectionStage::Searching:
    case TConnectionStage::Modifying: progress_.AddPosition(5); break;
    case TConnectionStage::Sending:
      // Sending maps the upload percentage onto 35..100: 50 gives lround(50 / 100.0 * 65 + 35) =
      // lround(67.5) = 68.
      progress_.SetPosition(static_cast<int>(std::lround(value / 100.0 * 65 + 35)));
      break;
    // Sent, Disconnecting and Disconnected fill the bar to 100.
    default: progress_.SetPosition(100); break;
  }
}

bool SendTrackerReport(const TWebJob& job, TSendProgress& progress, bool& toldClosed,
                       const std::function<void(const std::string& caption, const std::string& text)>& tell) {
  toldClosed = false;
  const auto text = [&job](TTrackerText which) {
    const int index = static_cast<int>(which);
    // Texts come from the job's options when set, otherwise from the default table at the same
    // index.
    return job.Options ? job.Options->GetText(index) : std::string(DefaultTexts.at(static_cast<std::size_t>(index)));
  };
  TTrackerRequest r;
  // Only the first file of the job is attached.
  r.Attached = job.Files.empty() ? std::string() : job.Files.front().Path;
  r.Address = ComposeAddress(job.Address, job.User, job.Password, job.Port);
  r.ProxyAddress = ComposeAddress(job.ProxyServer, job.ProxyUser, job.ProxyPassword, job.ProxyPort);
  // Without a proxy server, the proxy address is cleared whatever the other proxy parts hold.
  if (job.ProxyServer.empty()) r.ProxyAddress.clear();
  if (job.Record) RaiseCustomWebFieldsRequest(*job.Record, r.Fields);
  // These four internal lines must stay last. AddCustomFields leaves out the last four lines, so
  // the flows read them through FieldLine but never post them as custom fields.
  r.Fields.push_back("FogBugzTrialID=" + job.TrackerAccountId);
  r.Fields.push_back("DZ_OSType=" + probes::OsTypeName());
  r.Fields.push_back("DZ_OSBuild=" + probes::OsBuildNumber());
  r.Fields.push_back("DZ_ReproduceText=" + job.UserSteps);
  r.Project = ExpandVariables(job.TrackerProject);
  r.Category = ExpandVariables(job.TrackerCategory);
  r.Assignee = ExpandVariables(job.TrackerAssignee);
  r.Password = job.TrackerPassword;
  r.User = job.TrackerUser;
  r.Version = job.Version;
  r.ClassName = job.ClassName;
  r.Message = job.Message;
  r.Identifier = job.Identifier;
  r.Settings.ExtraCaFile = job.ExtraCaFile;
  // One deadline for the whole submission, its every page and redirect.
  r.Settings.Deadline = job.Limits.Deadline();
  r.Settings.BodyBytes = job.Limits.BodyBytes;

  std::unique_ptr<THTTPSendReport> sender;
  switch (job.Kind) {
    case TWebDelivery::Bugzilla: sender = std::make_unique<THTTPBugzillaSendReport>(); break;
    case TWebDelivery::FogBugz: sender = std::make_unique<THTTPFogBugzSendReport>(); break;
    // Any kind other than Bugzilla and FogBugz uses the Mantis sender.
    default: sender = std::make_unique<THTTPMantisSendReport>(); break;
  }
  // The factory captures `progress` by reference, which stays valid because Send finishes within
  // this call.
  sender->ConnectionClass = [&progress](const std::string& address, const std::string& proxy,
                                        const TWebTransferSettings& settings) {
    return std::make_unique<THTTPConnection>(address, proxy, settings, progress);
  };
  THTTPResponse response;
  const bool shown = progress.Up();
  const int result = sender->Send(r, response);
  progress.Close();
  // The closed notice is shown only when Up reported the progress window as shown and a callback
  // was given.
  if (result == trClosed && shown && tell) {
    tell(text(TTrackerText::NoticeCaption), text(TTrackerText::Closed));
    toldClosed = true;
  }
  // A closed case still counts as success for the caller.
  if (result == trDone || result == trClosed) return true;
  Warn(TDidaziZezErrorCode::eeWebTrakerError,
       text(TrackerResultText(result)) + "\r\n\r\nError Code: " + std::to_string(response.ErrorCode) +
           "\r\nError Message: \"" + response.ErrorText + "\"");
  return false;
}

}  // namespace dz
