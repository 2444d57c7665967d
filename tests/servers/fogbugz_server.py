#!/usr/bin/python3
"""A fake FogBugz tracker for the crash reporter's tracker submission tests.

usage: fogbugz_server.py --user U --password P --project NAME [--projects N]
       [--category C] [--assignee A] [--closed-title-contains TEXT] [--counter-at N]

Common behaviour, arguments and the query endpoints (/__reports, /__attachment,
/__log): see tracker_common.py. Projects: 1 NAME, 2 "Other" (with --projects 2). Each
project p has the areas 10p+1 C and 10p+2 "R&D Team", offered as "<project>: <area>"
(a report's "category" is its area). People: administrator, U, A and "R&D Team".

Everything is the page default.asp (any other page: 404); field names are matched
ignoring case, from the body and the query alike. The session is the cookie
ASPSESSIONIDFB; without a valid one every request but the login gets the login form,
which carries none of the markers below. Logged-in pages have a header with
'href="default.asp?command=new&amp;pg=pgEditBug"' (New Case) and
'href="default.asp?pre=preLogOff"'; no other page has "ixBug=" before its own links.

Requests of default.asp:
  pre=preLogon          sPerson and sPassword right: Set-Cookie, 302 with the absolute
                        Location "http://<host>/<dir>/default.asp?pg=pgList" (a page with
                        "pre=preLogOff"); wrong: the login form saying so. Each attempt
                        is listed in "logins" with "trial_id": the ID field, or null
  pre=preLogOff         ends the session; the login form
  pre=preSearch         searchFor: a page with 'default.asp?pre=preSaveFilter&amp;searchFor='
                        and, for the reports whose title holds the text (ignoring case),
                        closed ones only with bAlsoSearchClosedBugs=ON, newest first: open
                        'href="default.asp?pg=pgEditBug&amp;command=edit&amp;ixBug=N"',
                        closed 'href="default.asp?pgx=EV&amp;ixBug=N"'
  pg=pgEditBug&command=new      the new case form (below), command "new", ixBug 0
  pg=pgEditBug&command=edit&ixBug=N
                        unknown N: "Case N does not exist."; else the form with command
                        "edit", sTitle and sOriginalTitle the title, the case's project,
                        area and person selected; a closed case also links
                        'default.asp?pg=pgEditReleaseNotes&amp;ixBug=N'
  the form              action 'default.asp?pre=preSubmitBug&amp;sActionToken=<token>"';
                        inputs command, dtTimeStamp, ixBug, ixBugEventLatest,
                        ixPersonLastOwner, ixDiscussTopic, ixScreenshot, sOriginalTitle,
                        sTitle, sDueDate, sDueTime, hrsCurrEstNew, hrsElapsedNew, omitAtt,
                        fIEFileBrowse, sVersion, sComputer, dblTimeStamp,
                        idSubscriptionState, nFileCount ("0"); selects ixProject,
                        ixArea, ixPersonAssignedTo, ixCategory, ixFixFor, ixPriority;
                        textarea sEvent (empty); file input File1; name="OK" submit
  pre=preSubmitBug&sActionToken=T   (POST, multipart or not)
                        T other than the session's: "Invalid action token"; command new:
                        sTitle must not be empty, stores the case (description = sEvent,
                        version = sVersion, files File1..File<nFileCount> that have a file
                        name); command edit: ixBug must exist, stores sTitle, the project,
                        area, person, sVersion, a non-empty sEvent as a comment; both store
                        the unknown fields and answer 302 to
                        "default.asp?pg=pgEditBug&command=view&ixBug=N"
  pg=pgEditBug&command=view&ixBug=N, pgx=EV&ixBug=N
                        the case; an open one links
                        'default.asp?pg=pgEditBug&amp;command=resolve&amp;ixBug=N', a closed
                        one 'command=reopen'
  anything else         the case list page (with "pre=preLogOff")
"""

import secrets
import sys
import time
import urllib.parse

# tracker_common is imported from this folder; no bytecode is left behind in it.
sys.dont_write_bytecode = True
import tracker_common as tc  # noqa: E402
from tracker_common import esc, hidden, html_page, redirect, select, text_input, textarea

PROGRAM = "fogbugz_server.py"
USAGE = f"{PROGRAM} {tc.COMMON_USAGE}"
SESSION_COOKIE = "ASPSESSIONIDFB"

CATEGORIES = [(1, "Bug"), (2, "Feature"), (3, "Inquiry"), (4, "Schedule Item")]
FIX_FORS = [(1, "Undecided"), (2, "Next Release")]
PRIORITIES = [(1, "1 - Must Fix"), (2, "2 - Must Fix"), (3, "3 - Must Fix"),
              (4, "4 - Fix If Time"), (5, "5 - Fix If Time"), (6, "6 - Fix If Time"),
              (7, "7 - Don't Fix")]
SUBMIT_FIELDS = {"command", "dttimestamp", "ixbug", "ixbugeventlatest", "ixpersonlastowner",
                 "ixdiscusstopic", "ixscreenshot", "soriginaltitle", "stitle", "sevent",
                 "ixproject", "ixarea", "ixpersonassignedto", "ixcategory", "ixfixfor",
                 "ixpriority", "sduedate", "sduetime", "hrscurrestnew", "hrselapsednew",
                 "omitatt", "fiefilebrowse", "sversion", "scomputer", "dbltimestamp",
                 "nfilecount", "idsubscriptionstate", "ok"}


class FogBugz(tc.Tracker):
    name = "fogbugz"
    ignore_case = True

    def __init__(self, args):
        super().__init__(args)
        self.projects = [(1, args.project)] + ([(2, "Other")] if args.projects == 2 else [])
        self.areas = [(number * 10 + k, project, area)
                      for number, project in self.projects
                      for k, area in enumerate(tc.unique([args.category, "R&D Team"]), 1)]
        self.people = list(enumerate(tc.unique(["administrator", args.user, args.assignee,
                                                "R&D Team"]), 1))

    def preload_extra(self):
        return {"_kind": "Bug"}

    # -- helpers

    def page(self, request, title, content, status=200, headers=()):
        header = ""
        if request.session is not None:
            header = ('<div id="header"><a href="default.asp?pg=pgList">Home</a> | '
                      '<a href="default.asp?command=new&amp;pg=pgEditBug">New Case</a> | '
                      '<a href="default.asp?pre=preLogOff">Log Off</a> '
                      f"{esc(request.session['user'])}</div>\n")
        return html_page(f"{title} - FogBugz", header + content, status, headers)

    def login_form(self, request, notice=""):
        return self.page(request, "Log On", notice +
                         '<form method="post" action="default.asp">\n'
                         + hidden("pre", "preLogon") + hidden("dest", "") +
                         "Email or Full Name " + text_input("sPerson", "", 30) +
                         'Password <input type="password" name="sPassword" size="20" />\n'
                         '<input type="checkbox" name="fRememberPassword" value="1" /> '
                         "Remember me\n<input type=\"submit\" value=\"Log On\" />\n</form>")

    def error(self, request, text):
        return self.page(request, "Error", f'<div class="error">{esc(text)}</div>')

    @staticmethod
    def label(items, value, default=""):
        for key, label in items:
            if str(key) == str(value).strip():
                return label
        return default

    @staticmethod
    def key(items, label, default=None):
        for key, text in items:
            if text == label:
                return key
        return default

    def area_items(self):
        return [(number, f"{project}: {area}") for number, project, area in self.areas]

    def area_of(self, number):
        for key, _, area in self.areas:
            if str(key) == str(number).strip():
                return area
        return ""

    def area_key(self, project, area):
        for key, owner, name in self.areas:
            if owner == project and name == area:
                return key
        return None

    # -- dispatch

    def handle(self, request):
        if request.page not in ("default.asp", ""):
            return html_page("Not Found", "<p>No such page.</p>", 404)
        pre = request.param("pre").lower()
        if pre == "prelogon":
            return self.login(request)
        request.session = self.sessions.get(request.cookies.get(SESSION_COOKIE, ""))
        if request.session is None:
            return self.login_form(request)
        if pre == "prelogoff":
            self.sessions.pop(request.session["token"], None)
            request.session = None
            return self.login_form(request)
        if pre == "presearch":
            return self.search(request)
        if pre == "presubmitbug":
            if request.method != "POST":
                return self.error(request, "Submitting a case takes POST.")
            return self.submit(request)
        page = request.param("pg").lower()
        command = request.param("command").lower()
        if page == "pgeditbug" and command == "new":
            return self.edit_form(request, None)
        if page == "pgeditbug" and command == "edit":
            report = self.store.find(request.param("ixBug"))
            if report is None:
                return self.error(request, f"Case {request.param('ixBug')} does not exist.")
            return self.edit_form(request, report)
        if (page == "pgeditbug" and command) or request.param("pgx").lower() == "ev":
            report = self.store.find(request.param("ixBug"))
            if report is None:
                return self.error(request, f"Case {request.param('ixBug')} does not exist.")
            return self.view(request, report)
        return self.page(request, "Cases", "<p>Your cases.</p>")

    # -- login

    def login(self, request):
        user = request.param("sPerson")
        ok = user == self.args.user and request.param("sPassword") == self.args.password
        trial = request.param("ID") if request.has_param("ID") else None
        self.store.logins.append({"user": user, "ok": ok, "fields": request.form.names(),
                                  "trial_id": trial})
        if not ok:
            return self.login_form(request, '<div class="error">Incorrect password or user '
                                            "name.</div>\n")
        token, _ = self.new_session(user, action_token=secrets.token_hex(8))
        location = f"http://{request.host}{request.directory}default.asp?pg=pgList"
        return redirect(location, 302, [tc.cookie(SESSION_COOKIE, token)])

    # -- search

    def search(self, request):
        text = request.param("searchFor")
        with_closed = request.param("bAlsoSearchClosedBugs").upper() == "ON"
        found = self.store.search(text, lambda r: with_closed or r["status"] == "open")
        rows = []
        for r in found:
            if r["status"] == "open":
                link = f"default.asp?pg=pgEditBug&amp;command=edit&amp;ixBug={r['id']}"
            else:
                link = f"default.asp?pgx=EV&amp;ixBug={r['id']}"
            state = "Closed" if r["status"] == "closed" else "Active"
            rows.append(f'<tr><td><a href="{link}">{r["id"]}</a></td><td>{state}</td>'
                        f"<td>{esc(r['title'])}</td></tr>\n")
        save = urllib.parse.quote(text)
        return self.page(request, "Search",
                         f"<p>{len(found)} case(s) found.</p>\n<table class=\"bugGrid\">\n"
                         + "".join(rows) + "</table>\n"
                         f'<p><a href="default.asp?pre=preSaveFilter&amp;searchFor={save}">'
                         "Save this search</a></p>")

    # -- the case form

    def edit_form(self, request, report):
        token = request.session["action_token"]
        if report is None:
            number, title, command, last = 0, "", "new", 0
            project, area, person, version = 1, self.areas[0][0], 1, ""
        else:
            number, title, command = report["id"], report["title"], "edit"
            last = 1 + len(report["comments"])
            project = self.key(self.projects, report["project"], 1)
            area = self.area_key(report["project"], report["category"])
            person = self.key(self.people, report["assignee"], 1)
            version = report["version"]
        notes = ""
        if report is not None and report["status"] == "closed":
            notes = (f'<p><a href="default.asp?pg=pgEditReleaseNotes&amp;ixBug={number}">'
                     "Release Notes</a></p>\n")
        return self.page(
            request, "New Case" if report is None else f"Edit Case {number}",
            notes +
            '<form name="formWithAttachments" method="post" enctype="multipart/form-data" '
            f'action="default.asp?pre=preSubmitBug&amp;sActionToken={token}">\n'
            + hidden("command", command)
            + hidden("dtTimeStamp", time.strftime("%m/%d/%Y %I:%M:%S %p"))
            + hidden("ixBug", str(number)) + hidden("ixBugEventLatest", str(last))
            + hidden("ixPersonLastOwner", str(person if report else 0))
            + hidden("ixDiscussTopic", "0") + hidden("ixScreenshot", "0")
            + hidden("sOriginalTitle", title) +
            "Title " + text_input("sTitle", title, 60) +
            "Project " + select("ixProject", self.projects, project) +
            "Area " + select("ixArea", self.area_items(), area) +
            "Assigned To " + select("ixPersonAssignedTo", self.people, person) +
            "Category " + select("ixCategory", CATEGORIES, 1) +
            "Fix For " + select("ixFixFor", FIX_FORS, 1) +
            "Priority " + select("ixPriority", PRIORITIES, 3) +
            "Due " + text_input("sDueDate", "", 10) + text_input("sDueTime", "", 8) +
            "Estimate " + text_input("hrsCurrEstNew", "", 6) +
            "Elapsed " + text_input("hrsElapsedNew", "", 6) +
            "Version " + text_input("sVersion", version, 20) +
            "Computer " + text_input("sComputer", "", 20) +
            hidden("dblTimeStamp", f"{time.time():.3f}") + hidden("omitAtt", "0")
            + hidden("fIEFileBrowse", "0") + hidden("idSubscriptionState", "1")
            + hidden("nFileCount", "0") +
            textarea("sEvent", "", 12) +
            '<input type="file" name="File1" size="40" />\n'
            '<input type="submit" name="OK" value="OK" />\n</form>')

    def submit(self, request):
        form = request.form
        if request.query.get("sActionToken") != request.session["action_token"]:
            return self.error(request, "Invalid action token: please go back and try again.")
        command = form.get("command").lower()
        project = self.label(self.projects, form.get("ixProject"))
        area = self.area_of(form.get("ixArea"))
        person = self.label(self.people, form.get("ixPersonAssignedTo"))
        if command == "new":
            if not form.get("sTitle").strip():
                return self.error(request, "A case needs a title.")
            if not project:
                return self.error(request, f"Project {form.get('ixProject')} does not exist.")
            report = self.store.add(
                title=form.get("sTitle"), description=form.get("sEvent"), project=project,
                category=area, assignee=person or "administrator",
                reporter=request.session["user"], version=form.get("sVersion"),
                _kind=self.label(CATEGORIES, form.get("ixCategory"), "Bug"))
        elif command == "edit":
            report = self.store.find(form.get("ixBug"))
            if report is None:
                return self.error(request, f"Case {form.get('ixBug')} does not exist.")
            if form.get("sTitle").strip():
                report["title"] = form.get("sTitle")
            report["project"] = project or report["project"]
            report["category"] = area or report["category"]
            report["assignee"] = person or report["assignee"]
            if form.has("sVersion"):
                report["version"] = form.get("sVersion")
            if form.get("sEvent").strip():
                report["comments"].append(form.get("sEvent"))
            report["updates"] += 1
        else:
            return self.error(request, f"Unknown command {form.get('command')!r}.")
        for name, value in form.first_values().items():
            report["fields"][name] = value
            if name.lower() not in SUBMIT_FIELDS:
                report["custom"][name] = value
        for k in range(1, (tc.safe_int(form.get("nFileCount"), 0) or 0) + 1):
            part = form.file(f"File{k}")
            if part is not None and part.filename:
                tc.attach(report, part)
        return redirect(f"default.asp?pg=pgEditBug&command=view&ixBug={report['id']}")

    def view(self, request, report):
        number = report["id"]
        if report["status"] == "open":
            action = (f'<a href="default.asp?pg=pgEditBug&amp;command=resolve&amp;ixBug={number}">'
                      "Resolve</a>")
        else:
            action = (f'<a href="default.asp?pg=pgEditBug&amp;command=reopen&amp;ixBug={number}">'
                      "Reopen</a>")
        events = "".join(f'<div class="bugevent">{esc(t)}</div>\n'
                         for t in [report["description"], *report["comments"]])
        return self.page(request, f"Case {number}",
                         f"<h1>Case {number}: {esc(report['title'])}</h1>\n"
                         f"<p>{esc(report['project'])} | {esc(report['category'])} | "
                         f"{esc(report['assignee'])} | "
                         f"{'Closed' if report['status'] == 'closed' else 'Active'}</p>\n"
                         f"<p>{action}</p>\n{events}")


def main():
    parser = tc.argument_parser(PROGRAM, USAGE, "A fake FogBugz tracker; prints 'READY <port>' "
                                                "once listening on 127.0.0.1.")
    args = parser.parse_args()
    tc.check_arguments(parser, args)
    return tc.run(PROGRAM, FogBugz(args))


if __name__ == "__main__":
    sys.exit(main())
