// Filing a report in Bugzilla: log in, pick the product, search for the failure, then raise
// its counter or file it.
#include "trackers/Trackers.h"

#include <string>

#include "trackers/HtmlScan.h"
#include "trackers/TrackerPages.h"
#include "platform/SystemProbes.h"

namespace dz {

namespace {
// `version` when the page offers it as an option, else the page's selected version.
void AddVersionField(THTTPConnectionBase& c, const std::string& version) {
  // The match is on exact option markup: version "2.1" needs <option value="2.1"> in the last
  // response body. Otherwise the version select's current choice is sent.
  if (Contains(c.Response().Body, "<option value=\"" + version + "\">")) c.AddField("version", version);
  else c.AddSelectField("version");
}
}  // namespace

// Logs in, searches for the failure's identifier, then either files a new bug with the attachment
// or updates the bug it found. Each step reads the previous response body, so the steps cannot be
// reordered. The tr code returned names the first step that failed.
int THTTPBugzillaSendReport::Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) {
  const std::string steps = FieldLine(r.Fields, "DZ_ReproduceText");
  c.StatusEvent(TConnectionStage::Login, 0);
  c.SetPage("enter_bug.cgi", TRequestMethod::PostForm);
  c.AddField("project", r.Project);
  c.AddField("Bugzilla_login", r.User);
  c.AddField("Bugzilla_password", r.Password);
  // The login counts only when the page passes one of the two PageIs checks; any other page
  // returns trLogin.
  if (!Run(c, response)) return trLogin;
  if (!c.PageIs("enter_bug.cgi", "relogin.cgi") && !c.PageIs("enter_bug.cgi", "index.cgi?logout=1")) return trLogin;

  c.StatusEvent(TConnectionStage::Searching, 0);
  c.SetPage("buglist.cgi", TRequestMethod::Get);
  c.AddField("query_format", "specific");
  c.AddField("order", "relevance desc");
  c.AddField("bug_status", "__all__");
  c.AddField("product", r.Project);
  // The search covers every bug status in the product and sorts by relevance, so the first link
  // found is the best match.
  c.AddSearchField("content", "", r.Identifier);
  if (!Run(c, response) || !c.PageIs("buglist.cgi", "href=\"query.cgi?")) return trSearch;

  // Without any show_bug.cgi?id= link the search found nothing, and a new bug is filed.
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
    // When the component select has no value, the first name in the page's components[0] script
    // entry is used. If that is empty too, no component field is sent.
    if (!c.FieldValue("component", component) || component.empty()) {
      std::size_t at = 0;
      const std::string first = ScanTag(c.Response().Body, "components[0] = \"", {"\""}, at);
      c.RemoveField("component");
      if (!first.empty()) c.AddField("component", first);
    }
    for (const char* name : {"rep_platform", "op_sys", "priority", "bug_severity", "target_milestone"}) c.AddSelectField(name);
    c.AddInputField("bug_status");
    // An empty assignee falls back to the login user.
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
    // The new bug's number is read from the "id" input of the page returned by post_bug.cgi, and
    // that is the bugid for the attachment.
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
    // If the attachment post fails the result is trInsert, even though the bug itself was already
    // filed.
    return Run(c, response, true) && c.PageIs("attachment.cgi", "attachment.cgi") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  // The bug to update is taken from the first show_bug.cgi?id= link in the relevance-sorted list.
  const std::string id = TextAfterMarker(c.Response().Body, "show_bug.cgi?id=", 1);
  c.SetPage("show_bug.cgi", TRequestMethod::Get);
  c.AddField("id", id);
  if (!Run(c, response)) return trModify;
  // Any one of these four markers is enough to accept the bug page; if none appears, nothing is
  // posted and trModify is returned.
  if (!(c.PageIs("show_bug.cgi", "name=\"form_name\"") || c.PageIs("show_bug.cgi", "type=\"hidden\" id=\"component\"") ||
        c.PageIs("show_bug.cgi", "select id=\"component\" name=\"component\"") ||
        c.PageIs("show_bug.cgi", "<label for=\"component\" accesskey=\"")))
    return trModify;
  c.SetPage("process_bug.cgi", TRequestMethod::PostForm);
  // When AddCounterField returns false, the flow ends with trDone and nothing is posted.
  if (!c.AddCounterField("short_desc")) return trDone;
  const std::string& body = c.Response().Body;
  // A reopen or reopened option on the page means the bug is closed, so trClosed is returned
  // without posting.
  if (ContainsIgnoringCase(body, "value=\"reopen\"") || ContainsIgnoringCase(body, "value=\"reopened\"")) return trClosed;
  for (const char* name : {"delta_ts", "longdesclength", "id", "token", "alias", "bug_file_loc"}) c.AddInputField(name);
  std::string location;
  // bug_file_loc is sent as an empty field whenever the page gives no value for it.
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
  // Success needs the response to pass the process_bug.cgi check for a show_bug.cgi?id= link; any
  // other outcome is trModify.
  return Run(c, response, true) && c.PageIs("process_bug.cgi", "show_bug.cgi?id=") ? trDone : trModify;
}

}  // namespace dz
