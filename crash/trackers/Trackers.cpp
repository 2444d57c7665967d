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
#include "transport/WebAddress.h"
#include "platform/SystemProbes.h"
#include "platform/Text.h"

namespace dz {

namespace {
bool Contains(const std::string& body, const std::string& what) { return body.find(what) != std::string::npos; }

bool ContainsIgnoringCase(const std::string& body, const std::string& what) {
  const auto at = std::search(body.begin(), body.end(), what.begin(), what.end(),
                              [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  return at != body.end();
}

// Text of the system's character set as UTF-8 (unchanged when that already is UTF-8, or
// when it cannot be converted).
std::string ToUtf8(const std::string& text) {
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") == 0 || text.empty()) return text;
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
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

bool Run(THTTPConnectionBase& c, THTTPResponse& response, bool withProgress = false) {
  return c.Execute(response, withProgress);
}
}  // namespace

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
  connection->Close();
  return result;
}

// --- Mantis ---------------------------------------------------------------------------

int THTTPMantisSendReport::Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) {
  const std::string project = ToUtf8(r.Project), category = ToUtf8(r.Category), assignee = ToUtf8(r.Assignee);
  const std::string message = ToUtf8(r.Message), steps = ToUtf8(FieldLine(r.Fields, "DZ_ReproduceText"));
  c.StatusEvent(TConnectionStage::Login, 0);
  c.SetPage("login.php", TRequestMethod::PostForm);
  c.AddField("return", "login_select_proj_page.php");
  c.AddField("username", r.User);
  c.AddField("password", r.Password);
  if (!Run(c, response) || !(c.PageIs("login_select_proj_page.php", "name=\"project_id\"") ||
                             c.PageIs("my_view_page.php", "bug_report_page.php\">")))
    return trLogin;

  c.StatusEvent(TConnectionStage::SelectProject, 0);
  if (!c.PageIs("my_view_page.php", "", "<select name=\"project_id\"")) {
    c.SetPage("set_project.php", TRequestMethod::PostForm);
    c.AddOptionField("project_id", project);
    if (!Run(c, response)) return trProject;
    if (!(c.PageIs("my_view_page.php", ">" + project + "</option>") ||
          c.PageIs("my_view_page.php", " " + project + "</option>") ||
          c.PageIs("my_view_page.php", "", "<select name=\"project_id\"")))
      return trProject;
  }

  c.StatusEvent(TConnectionStage::Searching, 0);
  c.SetPage("view_all_set.php?f=3", TRequestMethod::PostForm);
  c.AddField("type", "1");
  c.AddField("page_number", "1");
  c.AddField("view_type", "simple");
  c.AddSearchField("search", r.ClassName, r.Identifier);
  if (!Run(c, response) || !(c.PageIs("view_all_bug_page.php", "name=\"reset_query_button\"") ||
                             c.PageIs("view_all_bug_page.php", "name=\"source_query_id\"")))
    return trSearch;

  const std::string& body = c.Response().Body;
  if (!Contains(body, "bug_update_page.php?bug_id=") && !Contains(body, "bug_update_advanced_page.php?bug_id=")) {
    c.SetPage("bug_report_advanced_page.php", TRequestMethod::Get);
    if (!Run(c, response) || !c.PageIs("bug_report_advanced_page.php", "name=\"file\" type=\"file\"")) return trInsert;
    c.SetPage("bug_report.php", TRequestMethod::PostMultipart);
    c.AddInputField("m_id");
    c.AddInputField("project_id");
    c.AddOptionField("handler_id", assignee);
    c.AddOptionField("category", category);
    c.AddField("reproducibility", "10");
    c.AddSelectField("severity");
    c.AddSelectField("priority");
    c.AddInputField("platform");
    c.AddField("os", FieldLine(r.Fields, "DZ_OSType"));
    c.AddField("os_build", FieldLine(r.Fields, "DZ_OSBuild"));
    c.AddField("build", r.Version);
    c.AddTitleField("summary", r.Version, r.ClassName, r.Identifier);
    c.AddField("description", message);
    c.AddField("steps_to_reproduce", steps);
    c.AddField("additional_info", "");
    c.AddField("view_state", "10");
    c.AddInputField("report_stay");
    c.AddInputField("bug_report_token");
    c.AddOptionField("category_id", category);
    c.AddCustomFields(r.Fields);
    if (!r.Attached.empty()) c.AddFile("file", r.Attached);
    return Run(c, response, true) && c.PageIs("bug_report.php", "href=\"view.php?id=") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  std::string id = TextAfterMarker(body, "bug_update_page.php?bug_id=", 1);
  if (id.empty()) id = TextAfterMarker(body, "bug_update_advanced_page.php?bug_id=", 1);
  c.SetPage("bug_update_page.php", TRequestMethod::Get);
  c.AddField("bug_id", id);
  if (!Run(c, response) || !c.PageIs("bug_update_page.php", "name=\"severity\"")) return trModify;
  c.SetPage("bug_update.php", TRequestMethod::PostForm);
  if (!c.AddCounterField("summary")) return trDone;
  std::string status;
  if (SelectedOptionValue(c.Response().Body, "status", status) && (status == "80" || status == "90")) return trClosed;
  c.AddField("bug_id", id);
  c.AddInputField("update_mode");
  for (const char* name : {"category", "severity", "reproducibility", "reporter_id", "view_state", "handler_id", "priority"})
    c.AddSelectField(name);
  c.AddSelectFieldIfSet("resolution");
  for (const char* name : {"description", "additional_information", "bugnote_text"}) c.AddTextAreaField(name);
  c.AddField("build", r.Version);
  c.AddInputField("bug_update_token");
  c.AddSelectField("category_id");
  c.AddCustomFields(r.Fields);
  return Run(c, response, true) && (c.PageIs("bug_update.php", "href=\"view.php?id=") ||
                                    c.PageIs("view.php", "href=\"view.php?id="))
             ? trDone
             : trModify;
}

// --- Bugzilla -------------------------------------------------------------------------

namespace {
// `version` when the page offers it as an option, else the page's selected version.
void AddVersionField(THTTPConnectionBase& c, const std::string& version) {
  if (Contains(c.Response().Body, "<option value=\"" + version + "\">")) c.AddField("version", version);
  else c.AddSelectField("version");
}
}  // namespace

int THTTPBugzillaSendReport::Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) {
  const std::string steps = FieldLine(r.Fields, "DZ_ReproduceText");
  c.StatusEvent(TConnectionStage::Login, 0);
  c.SetPage("enter_bug.cgi", TRequestMethod::PostForm);
  c.AddField("project", r.Project);
  c.AddField("Bugzilla_login", r.User);
  c.AddField("Bugzilla_password", r.Password);
  if (!Run(c, response)) return trLogin;
  if (!c.PageIs("enter_bug.cgi", "relogin.cgi") && !c.PageIs("enter_bug.cgi", "index.cgi?logout=1")) return trLogin;

  c.StatusEvent(TConnectionStage::Searching, 0);
  c.SetPage("buglist.cgi", TRequestMethod::Get);
  c.AddField("query_format", "specific");
  c.AddField("order", "relevance desc");
  c.AddField("bug_status", "__all__");
  c.AddField("product", r.Project);
  c.AddSearchField("content", "", r.Identifier);
  if (!Run(c, response) || !c.PageIs("buglist.cgi", "href=\"query.cgi?")) return trSearch;

  if (!Contains(c.Response().Body, "show_bug.cgi?id=")) {
    c.StatusEvent(TConnectionStage::SelectProject, 0);
    c.SetPage("enter_bug.cgi", TRequestMethod::Get);
    c.AddField("product", r.Project);
    if (!Run(c, response) || !c.PageIs("enter_bug.cgi", "action=\"post_bug.cgi\"")) return trProject;
    c.SetPage("post_bug.cgi", TRequestMethod::PostForm);
    c.AddInputField("product");
    AddVersionField(c, r.Version);
    c.AddSelectField("component");
    std::string component;
    if (!c.FieldValue("component", component) || component.empty()) {
      std::size_t at = 0;
      const std::string first = ScanTag(c.Response().Body, "components[0] = \"", {"\""}, at);
      c.RemoveField("component");
      if (!first.empty()) c.AddField("component", first);
    }
    for (const char* name : {"rep_platform", "op_sys", "priority", "bug_severity", "target_milestone"}) c.AddSelectField(name);
    c.AddInputField("bug_status");
    c.AddField("assigned_to", r.Assignee.empty() ? r.User : r.Assignee);
    for (const char* name : {"qa_contact", "cc", "estimated_time", "deadline", "bug_file_loc"}) c.AddInputField(name);
    c.AddTitleField("short_desc", r.Version, r.ClassName, r.Identifier);
    c.AddField("comment", THTTPConnectionBase::JoinComment(r.Message, steps));
    for (const char* name : {"keywords", "dependson", "blocked"}) c.AddInputField(name);
    c.AddField("form_name", "enter_bug");
    c.AddSelectField("bug_status");
    c.AddCustomFields(r.Fields);
    if (!Run(c, response) || !c.PageIs("post_bug.cgi", "show_bug.cgi?id=")) return trInsert;
    std::string bug;
    InputValue(c.Response().Body, "id", bug);
    c.SetPage("attachment.cgi", TRequestMethod::PostMultipart);
    c.AddField("bugid", bug);
    c.AddField("action", "insert");
    c.AddField("description", "FILE");
    c.AddField("contenttypemethod", "list");
    c.AddField("contenttypeselection", "application/octet-stream");
    c.AddField("contenttypeentry", "");
    for (const char* name : {"flag_type-1", "flag_type-2", "flag_type-3", "flag_type-4"}) c.AddField(name, "X");
    c.AddField("comment", "");
    if (!r.Attached.empty()) c.AddFile("data", r.Attached);
    return Run(c, response, true) && c.PageIs("attachment.cgi", "attachment.cgi") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  const std::string id = TextAfterMarker(c.Response().Body, "show_bug.cgi?id=", 1);
  c.SetPage("show_bug.cgi", TRequestMethod::Get);
  c.AddField("id", id);
  if (!Run(c, response)) return trModify;
  if (!(c.PageIs("show_bug.cgi", "name=\"form_name\"") || c.PageIs("show_bug.cgi", "type=\"hidden\" id=\"component\"") ||
        c.PageIs("show_bug.cgi", "select id=\"component\" name=\"component\"") ||
        c.PageIs("show_bug.cgi", "<label for=\"component\" accesskey=\"")))
    return trModify;
  c.SetPage("process_bug.cgi", TRequestMethod::PostForm);
  if (!c.AddCounterField("short_desc")) return trDone;
  const std::string& body = c.Response().Body;
  if (ContainsIgnoringCase(body, "value=\"reopen\"") || ContainsIgnoringCase(body, "value=\"reopened\"")) return trClosed;
  for (const char* name : {"delta_ts", "longdesclength", "id", "token", "alias", "bug_file_loc"}) c.AddInputField(name);
  std::string location;
  if (!c.FieldValue("bug_file_loc", location) || location.empty()) c.AddField("bug_file_loc", "");
  for (const char* name : {"product", "component", "rep_platform", "op_sys"}) c.AddSelectField(name);
  AddVersionField(c, r.Version);
  for (const char* name : {"priority", "bug_severity", "target_milestone"}) c.AddSelectField(name);
  for (const char* name : {"newcc", "cc", "qa_contact", "bug_file_loc", "status_whiteboard", "keywords"})
    c.AddInputField(name);
  c.AddField("flag_type-6", "X");
  for (const char* name : {"requestee_type-6", "dependson", "blocked"}) c.AddInputField(name);
  c.AddTextAreaField("comment");
  c.AddField("knob", "none");
  c.AddSelectFieldIfSet("resolution");
  for (const char* name : {"dup_id", "assigned_to", "form_name"}) c.AddInputField(name);
  c.AddCustomFields(r.Fields);
  return Run(c, response, true) && c.PageIs("process_bug.cgi", "show_bug.cgi?id=") ? trDone : trModify;
}

// --- FogBugz --------------------------------------------------------------------------

namespace {
void SubmitPage(THTTPConnectionBase& c) {
  std::size_t at = 0;
  const std::string token = ScanTag(c.Response().Body, "sActionToken=", {"\""}, at);
  c.SetPage(token.empty() ? "default.asp?pre=preSubmitBug" : "default.asp?pre=preSubmitBug&sActionToken=" + token,
            TRequestMethod::PostMultipart);
}
}  // namespace

int THTTPFogBugzSendReport::Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) {
  const std::string steps = FieldLine(r.Fields, "DZ_ReproduceText");
  c.StatusEvent(TConnectionStage::Login, 0);
  c.SetPage("default.asp", TRequestMethod::PostForm);
  c.AddField("pre", "preLogon");
  c.AddField("dest", "");
  c.AddField("sPerson", r.User);
  c.AddField("sPassword", r.Password);
  c.AddField("fRememberPassword", "0");
  if (const std::string trial = FieldLine(r.Fields, "FogBugzTrialID"); !trial.empty()) c.AddField("ID", trial);
  if (!Run(c, response) || !c.PageIs("default.asp", "pre=preLogOff")) return trLogin;

  c.StatusEvent(TConnectionStage::Searching, 0);
  c.SetPage("default.asp", TRequestMethod::Get);
  c.AddField("pre", "preSearch");
  c.AddField("pg", "pgList");
  c.AddField("pgBack", "pgSearch");
  c.AddField("search", "1");
  c.AddField("bAlsoSearchClosedBugs", "ON");
  c.AddSearchField("searchFor", r.ClassName, r.Identifier);
  if (!Run(c, response) || !c.PageIs("default.asp", "searchFor=")) return trSearch;

  const std::string& found = c.Response().Body;
  if (!ContainsIgnoringCase(found, "default.asp?pg=pgeditbug") && !ContainsIgnoringCase(found, "default.asp?pgx=EV&amp;ixBug=")) {
    c.StatusEvent(TConnectionStage::SelectProject, 0);
    c.SetPage("default.asp", TRequestMethod::Get);
    c.AddField("command", "new");
    c.AddField("pg", "pgEditBug");
    if (!Run(c, response) || c.Response().PageName != "default.asp") return trInsert;
    SubmitPage(c);
    for (const char* name : {"command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic",
                             "ixScreenshot", "sOriginalTitle"})
      c.AddInputField(name);
    c.AddTitleField("sTitle", r.Version, r.ClassName, r.Identifier);
    c.AddField("sEvent", THTTPConnectionBase::JoinComment(r.Message, steps));
    c.AddOptionField("ixProject", r.Project);
    c.AddOptionField("ixArea", r.Project + ": " + r.Category);
    if (!r.Assignee.empty()) c.AddOptionField("ixPersonAssignedTo", r.Assignee);
    else c.AddSelectField("ixPersonAssignedTo");
    c.AddSelectField("ixCategory");
    c.AddSelectField("ixFixFor");
    c.AddField("ixPriority", "1");
    c.AddInputField("sDueDate");
    c.AddInputField("sDueTime");
    c.AddField("hrsCurrEstNew", "");
    for (const char* name : {"hrsElapsedNew", "omitAtt", "fIEFileBrowse"}) c.AddInputField(name);
    c.AddField("sVersion", r.Version);
    c.AddInputField("sComputer");
    c.AddInputField("dblTimeStamp");
    c.AddCustomFields(r.Fields);
    if (!r.Attached.empty()) {
      c.AddField("nFileCount", "1");
      c.AddFile("File1", r.Attached);
    } else {
      c.AddField("nFileCount", "0");
    }
    return Run(c, response, true) && c.PageIs("default.asp", "command=resolve") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  const std::string id = TextAfterMarker(found, "ixBug=", 1);
  c.SetPage("default.asp", TRequestMethod::Get);
  c.AddField("pg", "pgEditBug");
  c.AddField("command", "edit");
  c.AddField("ixBug", id);
  if (!Run(c, response) || !c.PageIs("default.asp", "name=\"OK\"")) return trModify;
  SubmitPage(c);
  if (!c.AddCounterField("sTitle")) return trDone;
  if (ContainsIgnoringCase(c.Response().Body, "default.asp?pg=pgEditReleaseNotes")) return trClosed;
  c.AddInputField("command");
  c.AddInputField("dtTimeStamp");
  c.AddField("ixBug", id);
  for (const char* name : {"ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic", "ixScreenshot", "sOriginalTitle", "sEvent"})
    c.AddInputField(name);
  for (const char* name : {"ixProject", "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority"})
    c.AddSelectField(name);
  for (const char* name : {"sDueDate", "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "dblTimeStamp", "fIEFileBrowse",
                           "fIEFileBrowse", "hrsCurrEstNew", "idSubscriptionState", "ixDiscussTopic", "ixPersonLastOwner",
                           "nFileCount", "omitAtt", "sComputer"})
    c.AddInputField(name);
  c.AddTextAreaField("sEvent");
  c.AddInputField("sOriginalTitle");
  c.AddField("sVersion", r.Version);
  c.AddCustomFields(r.Fields);
  return Run(c, response, true) && c.PageIs("default.asp", "command=resolve") ? trDone : trModify;
}

// --- The connection's status, and the channel ------------------------------------------

THTTPConnection::~THTTPConnection() {
  try {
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
      progress_.SetPosition(static_cast<int>(std::lround(value / 100.0 * 65 + 35)));
      break;
    default: progress_.SetPosition(100); break;
  }
}

bool SendTrackerReport(const TWebJob& job, TSendProgress& progress, bool& toldClosed,
                       const std::function<void(const std::string& caption, const std::string& text)>& tell) {
  toldClosed = false;
  const auto text = [&job](TTrackerText which) {
    const int index = static_cast<int>(which);
    return job.Options ? job.Options->GetText(index) : std::string(DefaultTexts.at(static_cast<std::size_t>(index)));
  };
  TTrackerRequest r;
  r.Attached = job.Files.empty() ? std::string() : job.Files.front().Path;
  r.Address = ComposeAddress(job.Address, job.User, job.Password, job.Port);
  r.ProxyAddress = ComposeAddress(job.ProxyServer, job.ProxyUser, job.ProxyPassword, job.ProxyPort);
  if (job.ProxyServer.empty()) r.ProxyAddress.clear();
  if (job.Record) RaiseCustomWebFieldsRequest(*job.Record, r.Fields);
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
    default: sender = std::make_unique<THTTPMantisSendReport>(); break;
  }
  sender->ConnectionClass = [&progress](const std::string& address, const std::string& proxy,
                                        const TWebTransferSettings& settings) {
    return std::make_unique<THTTPConnection>(address, proxy, settings, progress);
  };
  THTTPResponse response;
  const bool shown = progress.Up();
  const int result = sender->Send(r, response);
  progress.Close();
  if (result == trClosed && shown && tell) {
    tell(text(TTrackerText::NoticeCaption), text(TTrackerText::Closed));
    toldClosed = true;
  }
  if (result == trDone || result == trClosed) return true;
  Warn(TDidaziZezErrorCode::eeWebTrakerError,
       text(TrackerResultText(result)) + "\r\n\r\nError Code: " + std::to_string(response.ErrorCode) +
           "\r\nError Message: \"" + response.ErrorText + "\"");
  return false;
}

}  // namespace dz
