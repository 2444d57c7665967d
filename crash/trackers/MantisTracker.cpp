// Filing a report in Mantis: log in, pick the project, search for the failure, then raise
// its counter or file it.
#include "trackers/Trackers.h"

#include <string>

#include "trackers/HtmlScan.h"
#include "trackers/TrackerPages.h"
#include "platform/SystemProbes.h"

namespace dz {

// Project, category, assignee and texts are converted to UTF-8 before they are compared with
// option labels or posted. User name and password are sent as given.
int THTTPMantisSendReport::Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) {
  const std::string project = ToUtf8(r.Project), category = ToUtf8(r.Category), assignee = ToUtf8(r.Assignee);
  const std::string message = ToUtf8(r.Message), steps = ToUtf8(FieldLine(r.Fields, "DZ_ReproduceText"));
  c.StatusEvent(TConnectionStage::Login, 0);
  c.SetPage("login.php", TRequestMethod::PostForm);
  c.AddField("return", "login_select_proj_page.php");
  c.AddField("username", r.User);
  c.AddField("password", r.Password);
  // Login succeeds on either the project selection page or the main view with a link to report.
  if (!Run(c, response) || !(c.PageIs("login_select_proj_page.php", "name=\"project_id\"") ||
                             c.PageIs("my_view_page.php", "bug_report_page.php\">")))
    return trLogin;

  c.StatusEvent(TConnectionStage::SelectProject, 0);
  // The project is chosen unless the main view came back without a project selector. Afterwards
  // the main view must show the project's name as an option label, or carry no selector at all.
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
  // Update links are matched with exact case. Without either form, no report exists yet and a new
  // one is filed.
  if (!Contains(body, "bug_update_page.php?bug_id=") && !Contains(body, "bug_update_advanced_page.php?bug_id=")) {
    c.SetPage("bug_report_advanced_page.php", TRequestMethod::Get);
    // The advanced report page must offer a file input before its hidden fields are copied.
    if (!Run(c, response) || !c.PageIs("bug_report_advanced_page.php", "name=\"file\" type=\"file\"")) return trInsert;
    c.SetPage("bug_report.php", TRequestMethod::PostMultipart);
    c.AddInputField("m_id");
    c.AddInputField("project_id");
    // Handler and categories are picked by label, falling back to the page's selected option.
    c.AddOptionField("handler_id", assignee);
    c.AddOptionField("category", category);
    // reproducibility and view_state are posted as fixed values, not read from the page.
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
    // Success is a bug_report.php answer that links to a view page.
    return Run(c, response, true) && c.PageIs("bug_report.php", "href=\"view.php?id=") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  // The id comes from the first simple update link, or else from the first advanced one.
  std::string id = TextAfterMarker(body, "bug_update_page.php?bug_id=", 1);
  if (id.empty()) id = TextAfterMarker(body, "bug_update_advanced_page.php?bug_id=", 1);
  c.SetPage("bug_update_page.php", TRequestMethod::Get);
  c.AddField("bug_id", id);
  if (!Run(c, response) || !c.PageIs("bug_update_page.php", "name=\"severity\"")) return trModify;
  c.SetPage("bug_update.php", TRequestMethod::PostForm);
  // A counter at 9999 stops here with success and nothing posted.
  if (!c.AddCounterField("summary")) return trDone;
  std::string status;
  // A selected status of 80 or 90 is reported as closed, and the issue is left unchanged.
  if (SelectedOptionValue(c.Response().Body, "status", status) && (status == "80" || status == "90")) return trClosed;
  c.AddField("bug_id", id);
  c.AddInputField("update_mode");
  for (const char* name : {"category", "severity", "reproducibility", "reporter_id", "view_state", "handler_id", "priority"})
    c.AddSelectField(name);
  // resolution is sent only when its select has a non-empty selected value.
  c.AddSelectFieldIfSet("resolution");
  for (const char* name : {"description", "additional_information", "bugnote_text"}) c.AddTextAreaField(name);
  c.AddField("build", r.Version);
  c.AddInputField("bug_update_token");
  c.AddSelectField("category_id");
  c.AddCustomFields(r.Fields);
  // The update may answer on bug_update.php or on view.php; either one with a view link counts as
  // success.
  return Run(c, response, true) && (c.PageIs("bug_update.php", "href=\"view.php?id=") ||
                                    c.PageIs("view.php", "href=\"view.php?id="))
             ? trDone
             : trModify;
}

}  // namespace dz
