// Filing a report in FogBugz: log in, pick the project, search for the failure, then raise
// its counter or file it.
#include "trackers/Trackers.h"

#include <string>

#include "trackers/HtmlScan.h"
#include "trackers/TrackerPages.h"
#include "platform/SystemProbes.h"

namespace dz {

namespace {
// Reads the action token from the page just loaded, up to its closing double quote, and points the
// next request at the submission page as a multipart post. Without a token, the address carries
// none. It must run after the edit form has been fetched, because it reads that page.
void SubmitPage(THTTPConnectionBase& c) {
  std::size_t at = 0;
  const std::string token = ScanTag(c.Response().Body, "sActionToken=", {"\""}, at);
  c.SetPage(token.empty() ? "default.asp?pre=preSubmitBug" : "default.asp?pre=preSubmitBug&sActionToken=" + token,
            TRequestMethod::PostMultipart);
}
}  // namespace

// Each failing step returns its own code: trLogin, trSearch, trInsert or trModify. trDone means
// the case was filed or raised, and it is also returned when the counter cannot be raised any
// further.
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
  // A successful login is recognised by a log-off link on the returned page.
  if (!Run(c, response) || !c.PageIs("default.asp", "pre=preLogOff")) return trLogin;

  c.StatusEvent(TConnectionStage::Searching, 0);
  c.SetPage("default.asp", TRequestMethod::Get);
  c.AddField("pre", "preSearch");
  c.AddField("pg", "pgList");
  c.AddField("pgBack", "pgSearch");
  c.AddField("search", "1");
  c.AddField("bAlsoSearchClosedBugs", "ON");
  // The search text is the tail of the filed title, for example "Foo (12)", and closed cases are
  // searched as well.
  c.AddSearchField("searchFor", r.ClassName, r.Identifier);
  if (!Run(c, response) || !c.PageIs("default.asp", "searchFor=")) return trSearch;

  const std::string& found = c.Response().Body;
  // If the result list has no edit link and no case link, no case exists yet and a new one is
  // filed. Otherwise the first case found is raised.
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
    // The title starts with a counter of 1, for example "[v2.0 - 1]: Foo (12)". AddCounterField
    // raises that counter on each later report.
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
    // At most one file is attached, and nFileCount is set to match: one or none.
    if (!r.Attached.empty()) {
      c.AddField("nFileCount", "1");
      c.AddFile("File1", r.Attached);
    } else {
      c.AddField("nFileCount", "0");
    }
    // Only a default.asp answer offering to resolve the new case counts as success.
    return Run(c, response, true) && c.PageIs("default.asp", "command=resolve") ? trDone : trInsert;
  }

  c.StatusEvent(TConnectionStage::Modifying, 0);
  // The case number runs from the first "ixBug=" in the raw result page to the next delimiter, so
  // "ixBug=42&amp;" gives "42".
  const std::string id = TextAfterMarker(found, "ixBug=", 1);
  c.SetPage("default.asp", TRequestMethod::Get);
  c.AddField("pg", "pgEditBug");
  c.AddField("command", "edit");
  c.AddField("ixBug", id);
  if (!Run(c, response) || !c.PageIs("default.asp", "name=\"OK\"")) return trModify;
  SubmitPage(c);
  // A counter already at 9999 leaves the case untouched and still reports success.
  if (!c.AddCounterField("sTitle")) return trDone;
  // A link to edit release notes on the case page is taken to mean the case is closed, and nothing
  // is posted.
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
  // Custom fields come last, so each one replaces an earlier field of the same name.
  c.AddCustomFields(r.Fields);
  return Run(c, response, true) && c.PageIs("default.asp", "command=resolve") ? trDone : trModify;
}

// --- The connection's status, and the channel ------------------------------------------

}  // namespace dz
