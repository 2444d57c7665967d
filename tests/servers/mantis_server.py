#!/usr/bin/python3
"""A fake Mantis tracker for the crash reporter's tracker submission tests.

usage: mantis_server.py --user U --password P --project NAME [--projects N]
       [--category C] [--assignee A] [--closed-title-contains TEXT] [--counter-at N]
       [--ignore-return]

Common behaviour, arguments and the query endpoints (/__reports, /__attachment,
/__log): see tracker_common.py. Projects: 1 NAME, 2 "Other" (with --projects 2);
0 is "All Projects". Categories: 1 C, 2 "R&D Team", 3 "Documentation". Users:
administrator, U, A and "R&D Team" (ids from 1 in that order, without repeats).

The session is the cookie MANTIS_STRING_COOKIE; the current project is the cookie
MANTIS_PROJECT_COOKIE (default: 1 with one project, 0 with two). A page other than the
login pages, asked without a valid session, is answered 302 to
"login_page.php?return=<page>".

Pages:
  login_page.php                GET  the login form (posts username, password, return)
  login.php                     POST right account: Set-Cookie MANTIS_STRING_COOKIE, 302
                                     to "login_cookie_test.php?return=<return>" (return:
                                     the posted page name, or my_view_page.php; always
                                     my_view_page.php with --ignore-return); wrong: 302 to
                                     "login_page.php?error=1"
  login_cookie_test.php         GET  302 to the return page when the session cookie came
                                     back, else a page saying cookies are refused
  login_select_proj_page.php    GET  two projects: a form to set_project.php with
                                     '<select name="project_id"'; one project: 302 to
                                     my_view_page.php
  my_view_page.php              GET  menu with 'bug_report_page.php">'; with two projects
                                     the selector '<select name="project_id"' whose options
                                     read ">All Projects</option>", ">NAME</option>",
                                     ">Other</option>", the current one selected
  set_project.php               GET/POST project_id (0 or a project): Set-Cookie
                                     MANTIS_PROJECT_COOKIE, 302 to "/<dir>/my_view_page.php"
                                     (or to ref); another id: "APPLICATION ERROR #700" page
  view_all_set.php              GET/POST keeps the posted search text in the session, 302
                                     to view_all_bug_page.php
  view_all_bug_page.php         GET  filter form with name="reset_query_button"; for each
                                     report of the current project (all with project 0)
                                     whose title holds the search text (ignoring case),
                                     newest first: 'href="bug_update_page.php?bug_id=N"'
                                     and 'href="view.php?id=N"'
  bug_report_page.php,
  bug_report_advanced_page.php  GET  project 0: 302 to login_select_proj_page.php; else
                                     the report form: inputs bug_report_token, m_id,
                                     project_id (non-empty), platform, os, os_build, build
                                     (empty), report_stay (no value); selects handler_id
                                     (users, "" selected), category (names, "" selected),
                                     category_id ("(select)" 0 selected), reproducibility,
                                     severity (50 selected), priority (30 selected);
                                     textareas description, steps_to_reproduce,
                                     additional_info; '<input name="file" type="file"'
  bug_report.php                POST wrong bug_report_token: "APPLICATION ERROR #2800";
                                     unknown project_id: #700; empty summary: #11; else
                                     stores the report (category from category_id, else
                                     category; assignee from handler_id; version = build;
                                     each file part with a file name is an attachment) and
                                     answers 'href="view.php?id=N"'
  view.php?id=N                 GET  the report, with 'href="view.php?id=N"'
  bug_update_page.php?bug_id=N,
  bug_update_advanced_page.php  GET  unknown N: "APPLICATION ERROR #1100"; else the update
                                     form: inputs bug_update_token, bug_id, update_mode,
                                     summary (the title), build; selects category,
                                     category_id, severity, reproducibility, reporter_id,
                                     view_state, handler_id, priority, status (50 selected
                                     when open, 90 when closed), resolution (10 when open,
                                     20 when closed); textareas description,
                                     additional_information, bugnote_text (empty)
  bug_update.php                POST wrong bug_update_token: #2800; unknown bug_id: #1100;
                                     else stores summary, description, additional
                                     information, build, category, handler, a non-empty
                                     bugnote_text as a comment, and the unknown fields;
                                     answers 200 with "Refresh: 0; url=view.php?id=N" and
                                     'href="view.php?id=N"'
  logout_page.php               GET  ends the session, 302 to login_page.php
Error pages never carry the markers above.
"""

import secrets
import sys
import urllib.parse

# tracker_common is imported from this folder; no bytecode is left behind in it.
sys.dont_write_bytecode = True
import tracker_common as tc  # noqa: E402
from tracker_common import esc, hidden, html_page, redirect, select, text_input, textarea

PROGRAM = "mantis_server.py"
USAGE = f"{PROGRAM} {tc.COMMON_USAGE} [--ignore-return]"
SESSION_COOKIE = "MANTIS_STRING_COOKIE"
PROJECT_COOKIE = "MANTIS_PROJECT_COOKIE"

SEVERITIES = [(10, "feature"), (20, "trivial"), (30, "text"), (40, "tweak"), (50, "minor"),
              (60, "major"), (70, "crash"), (80, "block")]
PRIORITIES = [(10, "none"), (20, "low"), (30, "normal"), (40, "high"), (50, "urgent"),
              (60, "immediate")]
REPRODUCIBILITIES = [(10, "always"), (30, "sometimes"), (50, "random"), (70, "have not tried"),
                     (90, "unable to reproduce"), (100, "N/A")]
STATUSES = [(10, "new"), (20, "feedback"), (30, "acknowledged"), (40, "confirmed"),
            (50, "assigned"), (80, "resolved"), (90, "closed")]
RESOLUTIONS = [(10, "open"), (20, "fixed"), (30, "reopened"), (40, "unable to reproduce"),
               (70, "no change required")]
VIEW_STATES = [(10, "public"), (50, "private")]

REPORT_FIELDS = {"m_id", "project_id", "handler_id", "category", "reproducibility", "severity",
                 "priority", "platform", "os", "os_build", "build", "summary", "description",
                 "steps_to_reproduce", "additional_info", "view_state", "report_stay",
                 "bug_report_token", "category_id", "max_file_size", "profile_id",
                 "product_version", "file"}
UPDATE_FIELDS = {"summary", "bug_id", "update_mode", "category", "severity", "reproducibility",
                 "reporter_id", "view_state", "handler_id", "priority", "resolution",
                 "description", "additional_information", "bugnote_text", "build",
                 "bug_update_token", "category_id", "status"}
# Pages a login may return to.
RETURN_PAGES = {"my_view_page.php", "login_select_proj_page.php", "view_all_bug_page.php",
                "bug_report_page.php", "bug_report_advanced_page.php", "main_page.php"}


class Mantis(tc.Tracker):
    name = "mantis"

    def __init__(self, args):
        super().__init__(args)
        self.projects = [(1, args.project)] + ([(2, "Other")] if args.projects == 2 else [])
        self.categories = list(enumerate(tc.unique([args.category, "R&D Team",
                                                    "Documentation"]), 1))
        self.users = list(enumerate(tc.unique(["administrator", args.user, args.assignee,
                                               "R&D Team"]), 1))

    def preload_extra(self):
        return {"_severity": "50", "_priority": "30"}

    # -- helpers

    @staticmethod
    def label(items, value, default=""):
        for key, label in items:
            if str(key) == str(value):
                return label
        return default

    @staticmethod
    def key(items, label, default=0):
        for key, text in items:
            if text == label:
                return key
        return default

    def current_project(self, request):
        number = tc.safe_int(request.cookies.get(PROJECT_COOKIE))
        if number == 0 or self.label(self.projects, number):
            return number
        return 1 if len(self.projects) == 1 else 0

    def page(self, request, title, content, status=200, headers=()):
        menu = ""
        if request.session is not None:
            menu = ('<div class="menu"><a href="main_page.php">Main</a> | '
                    '<a href="my_view_page.php">My View</a> | '
                    '<a href="view_all_bug_page.php">View Issues</a> | '
                    '<a href="bug_report_page.php">Report Issue</a> | '
                    '<a href="logout_page.php">Logout</a> '
                    f'<span class="user">Logged in as: {esc(request.session["user"])}</span>'
                    '</div>\n')
        return html_page(f"{title} - MantisBT", menu + content, status, headers)

    def error(self, request, number, text):
        return self.page(request, "Error",
                         f'<div class="error">APPLICATION ERROR #{number}</div>\n'
                         f"<p>{esc(text)}</p>\n<p>Please use the Back button of your "
                         "browser to return to the previous page.</p>")

    def project_selector(self, current, with_all=True):
        items = ([(0, "All Projects")] if with_all else []) + self.projects
        return select("project_id", items, current, ' class="small"')

    # -- dispatch

    def handle(self, request):
        page = request.page
        if page in ("", "index.php"):
            token = request.cookies.get(SESSION_COOKIE)
            return redirect("my_view_page.php" if token in self.sessions else "login_page.php")
        if page == "login_page.php":
            return self.login_page(request)
        if page == "login.php":
            return self.login(request)
        request.session = self.sessions.get(request.cookies.get(SESSION_COOKIE, ""))
        if page == "login_cookie_test.php":
            return self.cookie_test(request)
        handler = {
            "login_select_proj_page.php": self.select_project_page,
            "my_view_page.php": self.my_view_page,
            "main_page.php": self.my_view_page,
            "set_project.php": self.set_project,
            "view_all_set.php": self.view_all_set,
            "view_all_bug_page.php": self.view_all_bug_page,
            "bug_report_page.php": self.report_page,
            "bug_report_advanced_page.php": self.report_page,
            "bug_report.php": self.bug_report,
            "view.php": self.view,
            "bug_update_page.php": self.update_page,
            "bug_update_advanced_page.php": self.update_page,
            "bug_update.php": self.bug_update,
            "logout_page.php": self.logout,
        }.get(page)
        if handler is None:
            return self.page(request, "Not Found", "<p>No such page.</p>", 404)
        if request.session is None:
            return redirect("login_page.php?return=" + urllib.parse.quote(page))
        if page in ("bug_report.php", "bug_update.php") and request.method != "POST":
            return self.error(request, 2800, "This form takes POST.")
        return handler(request)

    # -- login

    def login_page(self, request):
        notice = ""
        if request.query.get("error"):
            notice = ('<div class="error">Your account may be disabled or blocked or the '
                      "username/password you entered is incorrect.</div>\n")
        return self.page(request, "Login", notice +
                         '<form name="login_form" method="post" action="login.php">\n'
                         + hidden("return", request.query.get("return", "my_view_page.php"))
                         + text_input("username", "", 32) +
                         '<input type="password" name="password" size="16" maxlength="32" />\n'
                         '<input type="submit" class="button" value="Login" />\n</form>')

    def login(self, request):
        user = request.param("username")
        ok = (request.method == "POST" and user == self.args.user
              and request.param("password") == self.args.password)
        self.store.logins.append({"user": user, "ok": ok, "fields": request.form.names()})
        if not ok:
            return redirect("login_page.php?error=1")
        token, _ = self.new_session(user)
        back = request.param("return")
        if self.args.ignore_return or back not in RETURN_PAGES:
            back = "my_view_page.php"
        return redirect("login_cookie_test.php?return=" + back,
                        headers=[tc.cookie(SESSION_COOKIE, token)])

    def cookie_test(self, request):
        if request.session is None:
            return self.page(request, "Login",
                             "<p>Your browser either doesn't know how to handle cookies, or "
                             "refuses to handle them.</p>")
        back = request.query.get("return")
        return redirect(back if back in RETURN_PAGES else "my_view_page.php")

    def logout(self, request):
        self.sessions.pop(request.session["token"], None)
        return redirect("login_page.php", headers=[tc.expired_cookie(SESSION_COOKIE)])

    # -- projects

    def select_project_page(self, request):
        if len(self.projects) == 1:
            return redirect("my_view_page.php")
        ref = request.query.get("ref", "my_view_page.php")
        return self.page(request, "Select Project",
                         '<form method="post" action="set_project.php">\n'
                         + hidden("ref", ref) + "Choose Project: "
                         + self.project_selector(self.current_project(request)) +
                         '<input type="submit" class="button" value="Select Project" />\n'
                         "</form>")

    def my_view_page(self, request):
        selector = ""
        if len(self.projects) > 1:
            selector = ('<form method="post" name="form_set_project" action="set_project.php">'
                        "Project: " + self.project_selector(self.current_project(request)) +
                        '<input type="submit" class="button-small" value="Switch" /></form>\n')
        return self.page(request, "My View", selector +
                         '<table class="my-buglist"><tr><td>Assigned to Me (Unresolved)'
                         "</td></tr><tr><td>Reported by Me</td></tr></table>")

    def set_project(self, request):
        number = tc.safe_int(request.param("project_id"))
        if number is None or (number != 0 and not self.label(self.projects, number)):
            return self.error(request, 700, f"Project \"{request.param('project_id')}\" "
                                            "not found.")
        ref = request.param("ref")
        target = ref if ref in RETURN_PAGES else "my_view_page.php"
        # A path from the root: the client keeps the folder of the tracker either way.
        return redirect(request.directory + target,
                        headers=[tc.cookie(PROJECT_COOKIE, str(number))])

    # -- search

    def view_all_set(self, request):
        request.session["search"] = request.param("search")
        return redirect("view_all_bug_page.php")

    def view_all_bug_page(self, request):
        text = request.session.get("search", "")
        project = self.current_project(request)
        name = self.label(self.projects, project)
        found = self.store.search(text, lambda r: project == 0 or r["project"] == name)
        rows = "".join(
            f'<tr><td><a href="bug_update_page.php?bug_id={r["id"]}"><img '
            f'src="images/update.png" alt="Update Issue" /></a></td>'
            f'<td><a href="view.php?id={r["id"]}">{r["id"]:07d}</a></td>'
            f"<td>{esc(self.status_label(r))}</td><td>{esc(r['title'])}</td></tr>\n"
            for r in found)
        return self.page(request, "View Issues",
                         '<form method="post" name="filters" action="view_all_set.php?f=3">\n'
                         + hidden("type", "1") + hidden("page_number", "1") +
                         '<input type="text" size="16" name="search" value="'
                         f'{esc(text)}" />\n'
                         '<input type="submit" name="filter" class="button-small" '
                         'value="Apply Filter" />\n'
                         '<input type="submit" name="reset_query_button" class="button-small" '
                         'value="Reset" />\n</form>\n'
                         f'<table id="buglist"><tr><td>Viewing Issues ({len(found)})</td></tr>\n'
                         f"{rows}</table>")

    @staticmethod
    def status_label(report):
        return "closed" if report["status"] == "closed" else "assigned"

    # -- new reports

    def report_page(self, request):
        project = self.current_project(request)
        if project == 0:
            return redirect("login_select_proj_page.php?ref=" + request.page)
        token = secrets.token_hex(12)
        request.session["bug_report_token"] = token
        categories = [("", "(select)")] + [(name, name) for _, name in self.categories]
        return self.page(
            request, "Report Issue",
            '<form name="report_bug_form" method="post" enctype="multipart/form-data" '
            'action="bug_report.php">\n'
            + hidden("bug_report_token", token) + hidden("m_id", "0")
            + hidden("project_id", str(project)) +
            "Category " + select("category", categories, "") +
            "Category id " + select("category_id", [(0, "(select)")] + self.categories, 0) +
            "Reproducibility " + select("reproducibility", REPRODUCIBILITIES, 70) +
            "Severity " + select("severity", SEVERITIES, 50) +
            "Priority " + select("priority", PRIORITIES, 30) +
            "Platform " + text_input("platform", "", 32) +
            "OS " + text_input("os", "", 32) +
            "OS Version " + text_input("os_build", "", 16) +
            "Product Build " + text_input("build", "", 32) +
            "Assign To " + select("handler_id", [(0, "")] + self.users, 0) +
            "Summary " + text_input("summary", "", 80) +
            "Description " + textarea("description", "") +
            "Steps To Reproduce " + textarea("steps_to_reproduce", "") +
            "Additional Information " + textarea("additional_info", "") +
            hidden("max_file_size", "5000000") +
            'Upload File <input name="file" type="file" size="60" />\n'
            'View Status <input type="radio" name="view_state" value="10" checked="checked" /> '
            'public <input type="radio" name="view_state" value="50" /> private\n'
            'Report Stay <input type="checkbox" name="report_stay" id="report_stay" />\n'
            '<input type="submit" class="button" value="Submit Report" />\n</form>')

    def chosen_category(self, form):
        number = tc.safe_int(form.get("category_id"))
        if number:
            return self.label(self.categories, number)
        name = form.get("category")
        return name if self.key(self.categories, name) else ""

    def bug_report(self, request):
        form = request.form
        session = request.session
        if not form.get("bug_report_token") or \
                form.get("bug_report_token") != session.get("bug_report_token"):
            return self.error(request, 2800, "Invalid form security token. This could be "
                                             "caused by a session timeout.")
        project = self.label(self.projects, tc.safe_int(form.get("project_id"), -1))
        if not project:
            return self.error(request, 700, f"Project \"{form.get('project_id')}\" not found.")
        if not form.get("summary").strip():
            return self.error(request, 11, 'A necessary field "Summary" was empty. '
                                           "Please recheck your inputs.")
        session.pop("bug_report_token", None)
        report = self.store.add(
            title=form.get("summary"), description=form.get("description"),
            steps=form.get("steps_to_reproduce"),
            additional_information=form.get("additional_info"), project=project,
            category=self.chosen_category(form),
            assignee=self.label(self.users, form.get("handler_id")), reporter=session["user"],
            version=form.get("build"), _severity=form.get("severity", "50"),
            _priority=form.get("priority", "30"))
        tc.record_fields(report, form, REPORT_FIELDS)
        for part in form.files:
            if part.filename:
                tc.attach(report, part)
        number = report["id"]
        return self.page(request, "Report Issue",
                         "<p>Operation successful.</p>\n"
                         f'<p><a href="view.php?id={number}">View Submitted Issue {number}</a>'
                         ' | <a href="bug_report_page.php">Report More Issues</a></p>')

    # -- viewing and updating

    def view(self, request):
        report = self.store.find(request.query.get("id"))
        if report is None:
            return self.error(request, 1100, f"Issue {request.query.get('id')} not found.")
        number = report["id"]
        notes = "".join(f'<div class="bugnote">{esc(c)}</div>\n' for c in report["comments"])
        return self.page(request, f"{number:07d}: {report['title']}",
                         f'<table><tr><td><a href="view.php?id={number}">{number:07d}</a></td>'
                         f"<td>{esc(report['project'])}</td><td>{esc(report['category'])}</td>"
                         f"<td>{esc(self.status_label(report))}</td></tr>\n"
                         f"<tr><td>Summary</td><td>{esc(report['title'])}</td></tr>\n"
                         f"<tr><td>Description</td><td>{esc(report['description'])}</td></tr>"
                         f'</table>\n<a href="bug_update_page.php?bug_id={number}">Edit</a>\n'
                         + notes)

    def update_page(self, request):
        report = self.store.find(request.query.get("bug_id"))
        if report is None:
            return self.error(request, 1100, f"Issue {request.query.get('bug_id')} not found.")
        token = secrets.token_hex(12)
        request.session["bug_update_token"] = token
        closed = report["status"] == "closed"
        category = self.key(self.categories, report["category"])
        categories = [("", "(select)")] + [(name, name) for _, name in self.categories]
        return self.page(
            request, "Update Issue",
            '<form name="update_bug_form" method="post" action="bug_update.php">\n'
            + hidden("bug_update_token", token) + hidden("bug_id", str(report["id"]))
            + hidden("update_mode", "1") +
            "Category " + select("category", categories, report["category"]) +
            "Category id " + select("category_id", [(0, "(select)")] + self.categories,
                                    category) +
            "Severity " + select("severity", SEVERITIES, report.get("_severity", "50")) +
            "Reproducibility " + select("reproducibility", REPRODUCIBILITIES, 70) +
            "Reporter " + select("reporter_id", self.users,
                                 self.key(self.users, report["reporter"], 1)) +
            "View Status " + select("view_state", VIEW_STATES, 10) +
            "Assigned To " + select("handler_id", [(0, "")] + self.users,
                                    self.key(self.users, report["assignee"])) +
            "Priority " + select("priority", PRIORITIES, report.get("_priority", "30")) +
            "Resolution " + select("resolution", RESOLUTIONS, 20 if closed else 10) +
            "Status " + select("status", STATUSES, 90 if closed else 50) +
            "Product Build " + text_input("build", report["version"], 32) +
            "Summary " + text_input("summary", report["title"], 105) +
            "Description " + textarea("description", report["description"]) +
            "Additional Information " + textarea("additional_information",
                                                 report["additional_information"]) +
            "Add Note " + textarea("bugnote_text", "") +
            '<input type="submit" class="button" value="Update Information" />\n</form>')

    def bug_update(self, request):
        form = request.form
        session = request.session
        if not form.get("bug_update_token") or \
                form.get("bug_update_token") != session.get("bug_update_token"):
            return self.error(request, 2800, "Invalid form security token. This could be "
                                             "caused by a session timeout.")
        report = self.store.find(form.get("bug_id"))
        if report is None:
            return self.error(request, 1100, f"Issue {form.get('bug_id')} not found.")
        session.pop("bug_update_token", None)
        if form.get("summary").strip():
            report["title"] = form.get("summary")
        for field, key in (("description", "description"),
                           ("additional_information", "additional_information"),
                           ("build", "version")):
            if form.has(field):
                report[key] = form.get(field)
        if form.has("category_id") or form.has("category"):
            report["category"] = self.chosen_category(form) or report["category"]
        if form.has("handler_id"):
            report["assignee"] = self.label(self.users, form.get("handler_id"))
        for field in ("severity", "priority"):
            if form.has(field):
                report["_" + field] = form.get(field)
        if form.get("bugnote_text").strip():
            report["comments"].append(form.get("bugnote_text"))
        tc.record_fields(report, form, UPDATE_FIELDS)
        report["updates"] += 1
        number = report["id"]
        return tc.refresh(f"view.php?id={number}", "Update Issue - MantisBT",
                          "<p>Operation successful.</p>\n"
                          f'<p><a href="view.php?id={number}">Proceed</a></p>')


def main():
    parser = tc.argument_parser(PROGRAM, USAGE, "A fake Mantis tracker; prints 'READY <port>' "
                                                "once listening on 127.0.0.1.")
    parser.add_argument("--ignore-return", action="store_true",
                        help="a login always lands on my_view_page.php")
    args = parser.parse_args()
    tc.check_arguments(parser, args)
    return tc.run(PROGRAM, Mantis(args))


if __name__ == "__main__":
    sys.exit(main())
