#!/usr/bin/python3
"""A fake Bugzilla tracker for the crash reporter's tracker submission tests.

usage: bugzilla_server.py --user U --password P --project NAME [--projects N]
       [--category C] [--assignee A] [--closed-title-contains TEXT] [--counter-at N]
       [--version V]

Common behaviour, arguments and the query endpoints (/__reports, /__attachment,
/__log): see tracker_common.py. Products: NAME and, with --projects 2, "Other".
Components: C and "R&D Team" (a report's "category" is its component). Versions:
"unspecified" (selected in the forms) and V (default 1.0). Preloaded reports have the
version V.

Login: any page given the fields Bugzilla_login and Bugzilla_password (query or body)
checks them first: right ones set the cookies Bugzilla_login (the user's number) and
Bugzilla_logincookie (the session), and are answered 303 with the Location
"/<dir>/<page>" (the same page, asked again with GET and no fields); wrong ones get an
"Invalid Username Or Password" page. A page other than index.cgi asked without both
cookies gets the login form ("Log in to Bugzilla"), which carries none of the markers
below.

Pages (every page of a logged-in user has a header with "index.cgi?logout=1"):
  index.cgi              GET  home; "?logout=1" ends the session (also relogin.cgi)
  enter_bug.cgi          GET  no product: the list of products; an unknown product:
                              "Product does not exist"; else the form with
                              'action="post_bug.cgi"': input product; selects version
                              ('<option value="V">' exactly), component (nothing
                              selected; the script line 'components[0] = "C";' names the
                              first), rep_platform, op_sys, priority, bug_severity,
                              target_milestone, bug_status (NEW selected); inputs
                              assigned_to, qa_contact, cc, estimated_time (0.0), deadline,
                              bug_file_loc (http://), short_desc, keywords, dependson,
                              blocked; textarea comment
  buglist.cgi            GET  a link 'href="query.cgi?...' and, for the reports whose title
                              holds the content text (trimmed, ignoring case) in the
                              product (when given) and status (bug_status "__all__": all,
                              "__closed__": closed, else open), newest first,
                              'href="show_bug.cgi?id=N"'; "Zarro Boogs found." for none
  post_bug.cgi           POST checks product, component and version (each must exist) and
                              short_desc (not empty), each failure a page of its own;
                              stores the report (description = comment, assignee =
                              assigned_to or else A) and answers "Bug N Submitted" with
                              'href="show_bug.cgi?id=N"' and '<input type="hidden"
                              name="id" value="N" />'
  attachment.cgi         POST (action=insert, bugid) stores the file part "data" (when it
                              has a file name) and answers "Attachment K added to Bug N"
                              with 'href="attachment.cgi?id=K&amp;action=edit"'; an
                              unknown bug or action: a page without "attachment.cgi"
  show_bug.cgi?id=N      GET  unknown N: "Bug #N does not exist."; else the form to
                              process_bug.cgi: inputs short_desc (the title), delta_ts,
                              longdesclength, id, token, alias (empty), bug_file_loc,
                              newcc, qa_contact, status_whiteboard, keywords,
                              requestee_type-6, dependson, blocked, dup_id (empty),
                              assigned_to, form_name (name="form_name" value="process_bug");
                              selects product, component, rep_platform, op_sys, version,
                              priority, bug_severity, target_milestone, resolution
                              (FIXED selected when closed, nothing when open); textarea
                              comment; knob radios: open "none", "accept", "resolve",
                              closed "none", 'value="reopen"', "verify", "close"
  process_bug.cgi        POST token other than the one show_bug.cgi gave for the bug:
                              "Suspicious Action"; delta_ts other than the bug's:
                              "Mid-air collision!"; else stores short_desc, product,
                              component, version, assigned_to, a non-empty comment as a
                              comment, knob resolve (closed) / reopen (open), the unknown
                              fields, and answers "Bug N processed" with
                              'href="show_bug.cgi?id=N"'
"""

import secrets
import sys
import urllib.parse

# tracker_common is imported from this folder; no bytecode is left behind in it.
sys.dont_write_bytecode = True
import tracker_common as tc  # noqa: E402
from tracker_common import esc, hidden, html_page, redirect, select, text_input, textarea

PROGRAM = "bugzilla_server.py"
USAGE = f"{PROGRAM} {tc.COMMON_USAGE} [--version V]"
LOGIN_COOKIE = "Bugzilla_login"
SESSION_COOKIE = "Bugzilla_logincookie"

PLATFORMS = ["All", "PC", "Macintosh", "Other"]
SYSTEMS = ["All", "Windows", "Linux", "Mac OS", "Other"]
PRIORITIES = ["P1", "P2", "P3", "P4", "P5"]
SEVERITIES = ["blocker", "critical", "major", "normal", "minor", "trivial", "enhancement"]
MILESTONES = ["---"]
RESOLUTIONS = ["FIXED", "INVALID", "WONTFIX", "DUPLICATE", "WORKSFORME"]

POST_FIELDS = {"product", "version", "component", "rep_platform", "op_sys", "priority",
               "bug_severity", "target_milestone", "bug_status", "assigned_to", "qa_contact",
               "cc", "estimated_time", "deadline", "bug_file_loc", "short_desc", "comment",
               "keywords", "dependson", "blocked", "form_name", "token", "alias"}
PROCESS_FIELDS = {"short_desc", "delta_ts", "longdesclength", "id", "token", "alias",
                  "bug_file_loc", "product", "component", "rep_platform", "op_sys", "version",
                  "priority", "bug_severity", "target_milestone", "newcc", "cc", "qa_contact",
                  "status_whiteboard", "keywords", "flag_type-6", "requestee_type-6",
                  "dependson", "blocked", "comment", "knob", "resolution", "dup_id",
                  "assigned_to", "form_name"}


def pairs(names):
    return [(name, name) for name in names]


class Bugzilla(tc.Tracker):
    name = "bugzilla"

    def __init__(self, args):
        self.preload_version = args.version
        super().__init__(args)
        self.products = [args.project] + (["Other"] if args.projects == 2 else [])
        self.components = tc.unique([args.category, "R&D Team"])
        self.versions = tc.unique(["unspecified", args.version])
        self.attachment_count = 0

    def preload_extra(self):
        return {"_delta_ts": tc.now_text(), "_platform": "PC", "_os": "Windows",
                "_priority": "P3", "_severity": "normal"}

    # -- helpers

    def page(self, request, title, content, status=200, headers=()):
        header = ""
        if request.session is not None:
            header = ('<div id="header"><a href="index.cgi">Home</a> | '
                      '<a href="enter_bug.cgi">New</a> | <a href="query.cgi">Search</a> | '
                      f'<a href="index.cgi?logout=1">Log out</a> '
                      f"{esc(request.session['user'])}</div>\n")
        return html_page(title, header + f"<h1>{esc(title)}</h1>\n" + content, status, headers)

    def login_form(self, request, title="Log in to Bugzilla", notice=""):
        return self.page(request, title, notice +
                         f'<form name="login" action="{esc(request.page or "index.cgi")}" '
                         'method="POST">\n'
                         + text_input("Bugzilla_login", "", 40) +
                         '<input type="password" name="Bugzilla_password" size="35" />\n'
                         '<input type="submit" name="GoAheadAndLogIn" value="Log in" />\n'
                         "</form>")

    def error(self, request, title, text):
        return self.page(request, title, f'<div class="throw_error">{esc(text)}</div>')

    # -- dispatch

    def handle(self, request):
        page = request.page or "index.cgi"
        if request.has_param("Bugzilla_login"):
            return self.login(request, page)
        token = request.cookies.get(SESSION_COOKIE, "")
        session = self.sessions.get(token)
        if session is not None and request.cookies.get(LOGIN_COOKIE) == session["userid"]:
            request.session = session
        handler = {
            "index.cgi": self.index,
            "relogin.cgi": self.logout,
            "enter_bug.cgi": self.enter_bug,
            "query.cgi": self.query,
            "buglist.cgi": self.buglist,
            "post_bug.cgi": self.post_bug,
            "attachment.cgi": self.attachment,
            "show_bug.cgi": self.show_bug,
            "process_bug.cgi": self.process_bug,
        }.get(page)
        if handler is None:
            return self.page(request, "Not Found", "<p>No such page.</p>", 404)
        if request.session is None and page != "index.cgi":
            return self.login_form(request)
        if page in ("post_bug.cgi", "attachment.cgi", "process_bug.cgi") \
                and request.method != "POST":
            return self.error(request, "Wrong Method", "This page takes POST.")
        return handler(request)

    def login(self, request, page):
        user = request.param("Bugzilla_login")
        ok = user == self.args.user and request.param("Bugzilla_password") == self.args.password
        self.store.logins.append({"user": user, "ok": ok,
                                  "fields": request.form.names() or request.query.names()})
        if not ok:
            return self.login_form(request, "Invalid Username Or Password",
                                   "<p>The username or password you entered is not valid."
                                   "</p>\n")
        token, _ = self.new_session(user, userid="1", bug_tokens={})
        return redirect(request.directory + page, 303,
                        [tc.cookie(LOGIN_COOKIE, "1"), tc.cookie(SESSION_COOKIE, token)])

    def logout(self, request):
        if request.session is not None:
            self.sessions.pop(request.session["token"], None)
            request.session = None
        return self.login_form(request, "Logged Out")

    def index(self, request):
        if request.query.get("logout") == "1":
            return self.logout(request)
        if request.session is None:
            return self.login_form(request)
        return self.page(request, "Bugzilla Main Page",
                         '<p><a href="enter_bug.cgi">File a Bug</a> | '
                         '<a href="query.cgi">Search</a></p>')

    def query(self, request):
        return self.page(request, "Search for bugs",
                         '<form method="get" action="buglist.cgi">\n'
                         + hidden("query_format", "specific") + text_input("content", "") +
                         '<input type="submit" value="Search" />\n</form>')

    # -- search

    def buglist(self, request):
        text = request.query.get("content")
        product = request.query.get("product")
        status = request.query.get("bug_status")

        def keep(report):
            if product and report["project"] != product:
                return False
            if status == "__all__":
                return True
            return (report["status"] == "closed") == (status == "__closed__")

        found = self.store.search(text, keep)
        rows = "".join(f'<tr><td><a href="show_bug.cgi?id={r["id"]}">{r["id"]}</a></td>'
                       f"<td>{esc(self.status_text(r))}</td><td>{esc(r['title'])}</td></tr>\n"
                       for r in found)
        count = f"{len(found)} bugs found." if found else "Zarro Boogs found."
        again = urllib.parse.urlencode({"query_format": "advanced", "product": product,
                                           "content": text})
        return self.page(request, "Bug List",
                         f"<p>{count}</p>\n<table class=\"bz_buglist\">\n{rows}</table>\n"
                         f'<p><a href="query.cgi?{esc(again)}">Edit Search</a></p>')

    @staticmethod
    def status_text(report):
        return "RESOLVED FIXED" if report["status"] == "closed" else "NEW"

    # -- new bugs

    def enter_bug(self, request):
        product = request.query.get("product")
        if not request.query.has("product"):
            links = "".join(f'<li><a href="enter_bug.cgi?product={urllib.parse.quote(p)}">'
                            f"{esc(p)}</a></li>\n" for p in self.products)
            return self.page(request, "Enter Bug", f"<p>First, you must pick a product on "
                                                   f"which to enter a bug:</p>\n<ul>{links}</ul>")
        if product not in self.products:
            return self.error(request, "Product does not exist",
                              f"The product name '{product}' does not exist.")
        script = "".join(f'components[{i}] = "{esc(c)}"; ' for i, c in enumerate(self.components))
        return self.page(
            request, f"Enter Bug: {product}",
            '<form name="Create" id="Create" method="post" action="post_bug.cgi">\n'
            + hidden("product", product) +
            "Component " + select("component", pairs(self.components), None,
                                  ' id="component" size="7"') +
            f"<script type=\"text/javascript\">var components = new Array("
            f"{len(self.components)}); {script}</script>\n"
            "Version " + select("version", pairs(self.versions), "unspecified",
                                ' id="version" size="5"') +
            "Platform " + select("rep_platform", pairs(PLATFORMS), "PC") +
            "OS " + select("op_sys", pairs(SYSTEMS), "Windows") +
            "Priority " + select("priority", pairs(PRIORITIES), "P3") +
            "Severity " + select("bug_severity", pairs(SEVERITIES), "normal") +
            "Target " + select("target_milestone", pairs(MILESTONES), "---") +
            "Initial State " + select("bug_status", pairs(["UNCONFIRMED", "NEW", "ASSIGNED"]),
                                      "NEW") +
            "Assign To " + text_input("assigned_to", "", 30) +
            "QA Contact " + text_input("qa_contact", "", 30) +
            "CC " + text_input("cc", "", 30) +
            "Estimated Hours " + text_input("estimated_time", "0.0", 6) +
            "Deadline " + text_input("deadline", "", 10) +
            "URL " + text_input("bug_file_loc", "http://", 40) +
            "Summary " + text_input("short_desc", "", 70) +
            "Description " + textarea("comment", "", 10) +
            "Keywords " + text_input("keywords", "", 40) +
            "Depends on " + text_input("dependson", "", 30) +
            "Blocks " + text_input("blocked", "", 30) +
            '<input type="submit" id="commit" value="Commit" />\n</form>')

    def post_bug(self, request):
        form = request.form
        product = form.get("product")
        if product not in self.products:
            return self.error(request, "Product does not exist",
                              f"The product name '{product}' does not exist.")
        if form.get("component") not in self.components:
            return self.error(request, "Component Needed",
                              "You must choose a component that corresponds to this bug.")
        if form.get("version") not in self.versions:
            return self.error(request, "Invalid Version",
                              f"The version value '{form.get('version')}' is not active.")
        if not form.get("short_desc").strip():
            return self.error(request, "Summary Needed",
                              "You must enter a summary for this bug.")
        report = self.store.add(
            title=form.get("short_desc"), description=form.get("comment"), project=product,
            category=form.get("component"),
            assignee=form.get("assigned_to") or self.args.assignee,
            reporter=request.session["user"], version=form.get("version"),
            _delta_ts=tc.now_text(), _platform=form.get("rep_platform", "PC"),
            _os=form.get("op_sys", "Windows"), _priority=form.get("priority", "P3"),
            _severity=form.get("bug_severity", "normal"))
        tc.record_fields(report, form, POST_FIELDS)
        number = report["id"]
        return self.page(request, f"Bug {number} Submitted",
                         f'<p><a href="show_bug.cgi?id={number}">Bug {number}</a> has been '
                         "added to the database.</p>\n"
                         '<form name="changeform" method="post" action="process_bug.cgi">\n'
                         + hidden("id", str(number)) + "</form>")

    def attachment(self, request):
        form = request.form
        report = self.store.find(form.get("bugid"))
        if report is None:
            return self.error(request, "Invalid Bug ID",
                              f"Bug #{form.get('bugid')} does not exist.")
        if form.get("action") != "insert":
            return self.error(request, "Unknown Action", "Nothing to do.")
        part = form.file("data")
        if part is not None and part.filename:
            tc.attach(report, part)
        self.attachment_count += 1
        number = self.attachment_count
        return self.page(request, f"Attachment {number} added to Bug {report['id']}",
                         f'<p><a href="attachment.cgi?id={number}&amp;action=edit">Attachment '
                         f"#{number}</a> to <a href=\"show_bug.cgi?id={report['id']}\">bug "
                         f"{report['id']}</a> created.</p>")

    # -- viewing and changing

    def show_bug(self, request):
        report = self.store.find(request.query.get("id"))
        if report is None:
            return self.error(request, "Invalid Bug ID",
                              f"Bug #{request.query.get('id')} does not exist.")
        number = report["id"]
        token = secrets.token_hex(10)
        request.session["bug_tokens"][number] = token
        closed = report["status"] == "closed"
        knobs = ["none", "reopen", "verify", "close"] if closed else ["none", "accept", "resolve"]
        checked = {"none": ' checked="checked"'}
        radios = "".join(f'<input type="radio" id="knob-{k}" name="knob" value="{k}"'
                         f'{checked.get(k, "")} /> {k}\n' for k in knobs)
        comments = "".join(f'<div class="bz_comment">{esc(c)}</div>\n'
                           for c in [report["description"], *report["comments"]])
        return self.page(
            request, f"Bug {number} - {report['title']}",
            '<form name="changeform" method="post" action="process_bug.cgi">\n'
            + hidden("delta_ts", report["_delta_ts"])
            + hidden("longdesclength", str(1 + len(report["comments"])))
            + hidden("id", str(number)) + hidden("token", token) +
            "Summary " + '<input name="short_desc" id="short_desc" size="60" value="'
            f'{esc(report["title"])}" />\n'
            "Alias " + text_input("alias", "", 20) +
            "Product " + select("product", pairs(self.products), report["project"]) +
            "Component " + select("component", pairs(self.components), report["category"]) +
            "Platform " + select("rep_platform", pairs(PLATFORMS), report["_platform"]) +
            "OS " + select("op_sys", pairs(SYSTEMS), report["_os"]) +
            "Version " + select("version", pairs(self.versions), report["version"]) +
            "Priority " + select("priority", pairs(PRIORITIES), report["_priority"]) +
            "Severity " + select("bug_severity", pairs(SEVERITIES), report["_severity"]) +
            "Target " + select("target_milestone", pairs(MILESTONES), "---") +
            f"Status {esc(self.status_text(report))}\n"
            "URL " + text_input("bug_file_loc", report["fields"].get("bug_file_loc", ""), 40) +
            "Add CC " + text_input("newcc", "", 30) +
            "QA Contact " + text_input("qa_contact", "", 30) +
            "Whiteboard " + text_input("status_whiteboard", "", 40) +
            "Keywords " + text_input("keywords", "", 40) +
            "Requestee " + text_input("requestee_type-6", "", 20) +
            "Depends on " + text_input("dependson", "", 30) +
            "Blocks " + text_input("blocked", "", 30) +
            "Additional Comments " + textarea("comment", "", 10) +
            radios +
            "Resolution " + select("resolution", pairs(RESOLUTIONS),
                                   "FIXED" if closed else None) +
            "Duplicate of " + text_input("dup_id", "", 6) +
            "Assigned To " + text_input("assigned_to", report["assignee"], 30) +
            hidden("form_name", "process_bug") +
            '<input type="submit" id="commit" value="Commit" />\n</form>\n' + comments)

    def process_bug(self, request):
        form = request.form
        report = self.store.find(form.get("id"))
        if report is None:
            return self.error(request, "Invalid Bug ID", f"Bug #{form.get('id')} does not exist.")
        number = report["id"]
        expected = request.session["bug_tokens"].get(number)
        if not expected or form.get("token") != expected:
            return self.error(request, "Suspicious Action",
                              "It looks like you did not come from the right page.")
        if form.get("delta_ts") != report["_delta_ts"]:
            return self.error(request, "Mid-air collision!",
                              "Someone else has made changes to this bug at the same time.")
        request.session["bug_tokens"].pop(number, None)
        if form.get("short_desc").strip():
            report["title"] = form.get("short_desc")
        if form.get("product") in self.products:
            report["project"] = form.get("product")
        if form.get("component") in self.components:
            report["category"] = form.get("component")
        if form.get("version") in self.versions:
            report["version"] = form.get("version")
        if form.get("assigned_to"):
            report["assignee"] = form.get("assigned_to")
        if form.get("comment").strip():
            report["comments"].append(form.get("comment"))
        knob = form.get("knob")
        if knob == "resolve":
            report["status"] = "closed"
        elif knob == "reopen":
            report["status"] = "open"
        tc.record_fields(report, form, PROCESS_FIELDS)
        report["updates"] += 1
        report["_delta_ts"] = tc.now_text()
        return self.page(request, f"Bug {number} processed",
                         f'<p>Changes submitted for <a href="show_bug.cgi?id={number}">bug '
                         f"{number}</a></p>")


def main():
    parser = tc.argument_parser(PROGRAM, USAGE, "A fake Bugzilla tracker; prints "
                                                "'READY <port>' once listening on 127.0.0.1.")
    parser.add_argument("--version", default="1.0", metavar="V",
                        help="the version offered next to 'unspecified' (default 1.0)")
    args = parser.parse_args()
    tc.check_arguments(parser, args)
    if not args.version.strip() or '"' in args.version:
        parser.error(f"not a usable version: {args.version!r}")
    return tc.run(PROGRAM, Bugzilla(args))


if __name__ == "__main__":
    sys.exit(main())
