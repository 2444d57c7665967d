#!/usr/bin/python3
"""Shared machinery of the three fake bug trackers (mantis_server.py,
bugzilla_server.py, fogbugz_server.py) that the crash reporter's tracker submissions
are tested against.

Each tracker listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout (and
nothing else there), logs on stderr, and serves until SIGTERM/SIGINT or for at most
120 seconds, exiting 0 either way. Bad arguments give the usage line, an "error:" line
on stderr and exit status 2. HTTP/1.1 with keep-alive; an idle connection is dropped
after 30 s. Requests are served one at a time (a lock), so the store never sees two
changes at once.

Common arguments:
  --user U --password P    the one account that can log in
  --project NAME           the tracker's project (product)
  --projects N             1 or 2 (default 2): with 2, a second project "Other" exists
  --category C             the category / component / area the trackers offer next to
                           "R&D Team" (written "R&amp;D Team" in the pages) (default General)
  --assignee A             a user reports can be assigned to (default developer)
  --closed-title-contains TEXT
                           preloads a closed report "[v1.0 - 3]: EAccessViolation (TEXT)"
  --counter-at N           preloads an open report "[v1.0 - N]: EAccessViolation (CAFE)"
Preloaded reports belong to NAME, category C and assignee A; the closed one comes first.

Pages are routed on the last component of the path, so a tracker answers below any
folder ("/mantis/login.php" is "login.php"). Session cookies carry "Path=/".

Query endpoints (any folder, no login; not logged):
  GET /__reports   {"tracker": "mantis"|"bugzilla"|"fogbugz",
                    "reports": [{"id", "title", "description", "steps",
                                 "additional_information", "comments" (texts added by
                                 updates), "project", "category", "assignee", "reporter",
                                 "status" ("open"|"closed"), "version", "custom" ({name:
                                 value} of fields the tracker does not know), "attachments"
                                 ([{"name", "size", "sha256"}]), "fields" ({name: value},
                                 everything received for the report, later requests
                                 overwriting), "updates" (count), "preloaded"}],
                    "logins": [{"user", "ok", "fields" (names sent), and for FogBugz
                                "trial_id" (the ID field, or null when not sent)}]}
  GET /__attachment?id=N&name=X   the bytes of attachment X of report N (404 if none)
  GET /__log       [{"n", "method", "path" (with the query), "page", "query" (names),
                     "fields" (names of the body's form fields, in order), "form"
                     ([[name, value]] of those), "files" ([{"name", "filename", "size",
                     "sha256"}] of the body's file parts), "session" (whether a valid
                     session cookie came), "status", "location" (or null),
                     "refresh" (or null)}]
"""

import argparse
import hashlib
import http.server
import json
import secrets
import signal
import sys
import threading
import time
import traceback
import urllib.parse

LIFETIME_SECONDS = 120
IDLE_SECONDS = 30
HTML = "text/html; charset=utf-8"
TEXT = "text/plain; charset=utf-8"
JSON = "application/json"
COMMON_USAGE = ("--user U --password P --project NAME [--projects N] [--category C] "
                "[--assignee A] [--closed-title-contains TEXT] [--counter-at N]")


def log(program, text):
    sys.stderr.write(f"{program}: {text}\n")
    sys.stderr.flush()


def text_of(data):
    """Bytes as text: UTF-8 when they are, otherwise Latin-1 (nothing is lost)."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def esc(text):
    """Text for HTML content and attribute values. An apostrophe becomes a decimal
    reference (the client decodes only decimal ones), so no quote ever stands raw."""
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


def unique(items):
    seen, result = set(), []
    for item in items:
        if item not in seen:
            seen.add(item)
            result.append(item)
    return result


# ---------------------------------------------------------------- forms

class FilePart:
    def __init__(self, name, filename, content_type, data):
        self.name = name
        self.filename = filename
        self.content_type = content_type
        self.data = data

    def summary(self):
        return {"name": self.name, "filename": self.filename, "size": len(self.data),
                "sha256": hashlib.sha256(self.data).hexdigest()}


class Form:
    """Fields in the order received, (name, value) pairs, and file parts. With
    ignore_case, lookups ignore the case of names (as ASP pages do)."""

    def __init__(self, pairs=(), files=(), ignore_case=False):
        self.pairs = list(pairs)
        self.files = list(files)
        self.ignore_case = ignore_case

    def _same(self, a, b):
        return a.lower() == b.lower() if self.ignore_case else a == b

    def has(self, name):
        return any(self._same(n, name) for n, _ in self.pairs)

    def get(self, name, default=""):
        for n, v in self.pairs:
            if self._same(n, name):
                return v
        return default

    def file(self, name):
        for part in self.files:
            if self._same(part.name, name):
                return part
        return None

    def names(self):
        return [n for n, _ in self.pairs]

    def first_values(self):
        """{name: value} with the first value of each name."""
        result = {}
        for n, v in self.pairs:
            result.setdefault(n, v)
        return result


def parse_urlencoded(data):
    """name=value pairs joined with "&"; "+" is a blank, %XX a byte."""
    pairs = []
    for piece in data.split(b"&"):
        if not piece:
            continue
        name, _, value = piece.partition(b"=")
        decode = lambda b: text_of(urllib.parse.unquote_to_bytes(b.replace(b"+", b" ")))
        pairs.append((decode(name), decode(value)))
    return pairs


class BadForm(Exception):
    pass


# Header parameters and request bodies are read the same way as by the plain web server.
from http_server import BadRequest, header_parameters, read_request_body  # noqa: E402


def parse_multipart(body, content_type):
    """The fields and file parts of a multipart/form-data body. A part is a file part
    when its Content-Disposition has a filename parameter (even an empty one)."""
    boundary = header_parameters(content_type.partition(";")[2]).get("boundary", "")
    if not boundary:
        raise BadForm("multipart/form-data without a boundary")
    dash = b"--" + boundary.encode("latin-1", "replace")
    if body.startswith(dash):
        pos = len(dash)
    else:
        first = body.find(b"\r\n" + dash)
        if first < 0:
            raise BadForm("no opening boundary line")
        pos = first + 2 + len(dash)
    pairs, files = [], []
    while not body.startswith(b"--", pos):
        eol = body.find(b"\r\n", pos)
        if eol < 0 or body[pos:eol].strip(b" \t"):
            raise BadForm("a boundary is followed neither by a line end nor by \"--\"")
        start = eol + 2
        end = body.find(b"\r\n" + dash, start)
        if end < 0:
            raise BadForm(f"part {len(pairs) + len(files) + 1} has no closing boundary")
        part = body[start:end]
        if part.startswith(b"\r\n"):
            head, content = b"", part[2:]
        else:
            blank = part.find(b"\r\n\r\n")
            if blank < 0:
                raise BadForm("part headers not ended by an empty line")
            head, content = part[:blank], part[blank + 4:]
        headers = {}
        for line in text_of(head).split("\r\n"):
            key, colon, value = line.partition(":")
            if colon:
                headers.setdefault(key.strip().lower(), value.strip())
        parameters = header_parameters(headers.get("content-disposition", "").partition(";")[2])
        name = parameters.get("name", "")
        if "filename" in parameters:
            files.append(FilePart(name, parameters["filename"], headers.get("content-type"),
                                  content))
        else:
            pairs.append((name, text_of(content)))
        pos = end + 2 + len(dash)
    return pairs, files


# ---------------------------------------------------------------- pages

class Response:
    def __init__(self, status=200, body="", content_type=HTML, headers=()):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def html_page(title, content, status=200, headers=()):
    return Response(status, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                            f"<title>{esc(title)}</title></head>\n<body>\n{content}\n"
                            "</body></html>\n", HTML, headers)


def redirect(location, status=302, headers=()):
    """A redirect whose body names no page marker: the client keeps the bodies of every
    answer of one exchange, so a redirect's text must not pass its checks."""
    return Response(status, "Moved.\n", TEXT, [("Location", location), *headers])


def refresh(url, title, content, headers=()):
    """200 with a Refresh header, which the client follows like a redirect."""
    return html_page(title, content, 200, [("Refresh", f"0; url={url}"), *headers])


def options(items, selected=None):
    """<option> tags of (value, label) items; labels are plain text."""
    html = []
    for value, label in items:
        mark = ' selected="selected"' if selected is not None and str(value) == str(selected) else ""
        html.append(f'<option value="{esc(value)}"{mark}>{esc(label)}</option>')
    return "".join(html)


def select(name, items, selected=None, extra=""):
    return f'<select name="{name}"{extra}>{options(items, selected)}</select>\n'


def hidden(name, value):
    return f'<input type="hidden" name="{name}" value="{esc(value)}" />\n'


def text_input(name, value, size=40):
    return f'<input type="text" name="{name}" size="{size}" value="{esc(value)}" />\n'


def textarea(name, text, rows=8):
    return f'<textarea name="{name}" cols="80" rows="{rows}">{esc(text)}</textarea>\n'


def cookie(name, value):
    return ("Set-Cookie", f"{name}={value}; path=/; HttpOnly")


def expired_cookie(name):
    return ("Set-Cookie", f"{name}=deleted; path=/; expires=Thu, 01 Jan 1970 00:00:01 GMT")


def safe_int(text, default=None):
    text = (text or "").strip()
    return int(text) if text.isdigit() and len(text) < 10 else default


# ---------------------------------------------------------------- the store

class Request:
    """One request as the trackers see it."""

    def __init__(self, method, target, headers, body, ignore_case, host):
        self.method = method
        self.host = host  # as the client named the server, for absolute addresses
        self.target = target
        self.headers = headers
        path, _, query = target.partition("?")
        path = urllib.parse.unquote(path)
        self.directory, _, self.page = path.rpartition("/")
        self.directory += "/"
        self.query = Form(parse_urlencoded(query.encode("latin-1", "replace")),
                          ignore_case=ignore_case)
        self.form = Form(ignore_case=ignore_case)
        content_type = headers.get("Content-Type") or ""
        kind = content_type.partition(";")[0].strip().lower()
        if kind == "multipart/form-data":
            pairs, files = parse_multipart(body, content_type)
            self.form = Form(pairs, files, ignore_case)
        elif body and kind in ("application/x-www-form-urlencoded", ""):
            self.form = Form(parse_urlencoded(body), ignore_case=ignore_case)
        self.cookies = {}
        for line in headers.get_all("Cookie") or []:
            for piece in line.split(";"):
                name, equals, value = piece.strip().partition("=")
                if equals:
                    self.cookies.setdefault(name.strip(), value.strip())
        self.session = None

    def param(self, name, default=""):
        """A field of the body, or else of the query."""
        if self.form.has(name):
            return self.form.get(name)
        return self.query.get(name, default)

    def has_param(self, name):
        return self.form.has(name) or self.query.has(name)


class Store:
    def __init__(self):
        self.reports = []
        self.logins = []
        self.log = []
        self.next_id = 1

    def add(self, **values):
        report = {"id": self.next_id, "title": "", "description": "", "steps": "",
                  "additional_information": "", "comments": [], "project": "",
                  "category": "", "assignee": "", "reporter": "", "status": "open",
                  "version": "", "custom": {}, "attachments": [], "fields": {},
                  "updates": 0, "preloaded": False}
        report.update(values)
        self.next_id += 1
        self.reports.append(report)
        return report

    def find(self, report_id):
        number = safe_int(str(report_id))
        for report in self.reports:
            if report["id"] == number:
                return report
        return None

    def search(self, text, keep=lambda report: True):
        """Reports whose title holds text (ignoring case), newest first."""
        wanted = text.strip().lower()
        return [r for r in reversed(self.reports) if wanted in r["title"].lower() and keep(r)]

    def report_json(self, report):
        shown = {key: value for key, value in report.items() if not key.startswith("_")}
        shown["attachments"] = [{"name": a["name"], "size": len(a["data"]),
                                 "sha256": hashlib.sha256(a["data"]).hexdigest()}
                                for a in report["attachments"]]
        return shown


def record_fields(report, form, known):
    """Notes every field of the form in the report, and those the tracker does not
    know among its custom fields."""
    for name, value in form.first_values().items():
        report["fields"][name] = value
        if name not in known:
            report["custom"][name] = value


def attach(report, part):
    report["attachments"].append({"name": part.filename, "data": part.data})


# ---------------------------------------------------------------- a tracker

class Tracker:
    """A tracker's pages. Subclasses set `name`, `ignore_case` and implement handle()."""

    name = "tracker"
    ignore_case = False
    preload_version = "1.0"

    def __init__(self, args):
        self.args = args
        self.store = Store()
        self.sessions = {}
        if args.closed_title_contains is not None:
            self.preload(f"[v1.0 - 3]: EAccessViolation ({args.closed_title_contains})",
                         "closed")
        if args.counter_at is not None:
            self.preload(f"[v1.0 - {args.counter_at}]: EAccessViolation (CAFE)", "open")

    def preload(self, title, status):
        self.store.add(title=title, status=status, project=self.args.project,
                       category=self.args.category, assignee=self.args.assignee,
                       reporter="administrator", version=self.preload_version,
                       description="Loaded when the tracker started.", preloaded=True,
                       **self.preload_extra())

    def preload_extra(self):
        return {}

    def new_session(self, user, **values):
        token = secrets.token_hex(16)
        session = {"user": user, "token": token}
        session.update(values)
        self.sessions[token] = session
        return token, session

    def handle(self, request):
        raise NotImplementedError


# ---------------------------------------------------------------- HTTP

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DZTestTracker/1.0"
    timeout = IDLE_SECONDS

    def do_GET(self):
        self.serve()

    do_POST = do_GET

    def do_PUT(self):
        self.read_body()
        self.send(Response(405, "only GET and POST are served\n", TEXT, [("Allow", "GET, POST")]))

    do_DELETE = do_PATCH = do_OPTIONS = do_PUT

    def log_message(self, format, *args):
        log(self.server.program, f"{self.client_address[0]}:{self.client_address[1]} "
                                 f"{format % args}")

    def read_body(self):
        return read_request_body(self.rfile, self.headers)[0]

    def send(self, response):
        self.send_response(response.status)
        for name, value in response.headers:
            self.send_header(name, value)
        if response.body:
            self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        self.wfile.write(response.body)

    def serve(self):
        server = self.server
        try:
            body = self.read_body()
        except (BadRequest, OSError) as error:
            log(server.program, f"cannot read the body: {error}")
            self.close_connection = True
            if isinstance(error, BadRequest):
                self.send(Response(400, f"bad request body: {error}\n", TEXT))
            return
        target = self.path
        if target.startswith(("http://", "https://")):
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl()
        tracker = server.tracker
        try:
            request = Request(self.command, target, self.headers, body, tracker.ignore_case,
                              self.headers.get("Host") or f"127.0.0.1:{server.server_address[1]}")
        except BadForm as error:
            self.send(Response(400, f"malformed form: {error}\n", TEXT))
            return
        if request.page.startswith("__"):
            with server.lock:
                response = self.query_endpoint(request)
            self.send(response)
            return
        with server.lock:
            try:
                response = tracker.handle(request)
            except Exception:
                log(server.program, "a page failed:\n" + traceback.format_exc())
                response = Response(500, "the page failed\n", TEXT)
            store = tracker.store
            store.log.append({
                "n": len(store.log) + 1,
                "method": request.method,
                "path": target,
                "page": request.page,
                "query": request.query.names(),
                "fields": request.form.names(),
                "form": [list(pair) for pair in request.form.pairs],
                "files": [part.summary() for part in request.form.files],
                "session": request.session is not None,
                "status": response.status,
                "location": response.header("Location"),
                "refresh": response.header("Refresh"),
            })
        self.send(response)

    def query_endpoint(self, request):
        store = self.server.tracker.store
        if request.method != "GET":
            return Response(405, "query endpoints take GET\n", TEXT, [("Allow", "GET")])
        if request.page == "__reports":
            value = {"tracker": self.server.tracker.name,
                     "reports": [store.report_json(r) for r in store.reports],
                     "logins": store.logins}
            return Response(200, json.dumps(value, indent=1), JSON)
        if request.page == "__log":
            return Response(200, json.dumps(store.log, indent=1), JSON)
        if request.page == "__attachment":
            report = store.find(request.query.get("id"))
            name = request.query.get("name")
            for attachment in report["attachments"] if report else []:
                if attachment["name"] == name:
                    return Response(200, attachment["data"], "application/octet-stream")
            return Response(404, "no such attachment\n", TEXT)
        return Response(404, "no such query endpoint\n", TEXT)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, program, tracker):
        self.program = program
        self.tracker = tracker
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        request.settimeout(IDLE_SECONDS)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        _, error, _ = sys.exc_info()
        where = f"{client_address[0]}:{client_address[1]}"
        if isinstance(error, OSError):
            log(self.program, f"{where} connection error: {error!r}")
        else:
            log(self.program, f"{where} failed:\n" + traceback.format_exc())


# ---------------------------------------------------------------- main

def argument_parser(program, usage, description):
    parser = argparse.ArgumentParser(prog=program, usage=usage, description=description,
                                     allow_abbrev=False)
    parser.add_argument("--user", required=True, help="the account that can log in")
    parser.add_argument("--password", required=True, help="its password")
    parser.add_argument("--project", required=True, help="the tracker's project")
    parser.add_argument("--projects", default="2", help="1 or 2 projects (default 2)")
    parser.add_argument("--category", default="General", help="category offered")
    parser.add_argument("--assignee", default="developer", help="user reports go to")
    parser.add_argument("--closed-title-contains", metavar="TEXT",
                        help="preload a closed report with (TEXT) in its title")
    parser.add_argument("--counter-at", metavar="N",
                        help="preload an open report with the counter N")
    return parser


def check_arguments(parser, args):
    if not args.user or ":" in args.user:
        parser.error(f"not a usable user name: {args.user!r}")
    for option, value in (("--project", args.project), ("--category", args.category),
                          ("--assignee", args.assignee)):
        if not value.strip():
            parser.error(f"{option} must not be empty")
    if args.projects not in ("1", "2"):
        parser.error(f"--projects must be 1 or 2, not {args.projects!r}")
    args.projects = int(args.projects)
    if args.project == "Other" and args.projects == 2:
        parser.error("--project Other clashes with the second project; use --projects 1")
    if args.closed_title_contains is not None and not args.closed_title_contains:
        parser.error("--closed-title-contains must not be empty")
    if args.counter_at is not None:
        if not (args.counter_at.isdigit() and 1 <= int(args.counter_at) <= 999999):
            parser.error(f"--counter-at must be a number 1..999999, not {args.counter_at!r}")
        args.counter_at = int(args.counter_at)


def run(program, tracker):
    """Serves the tracker until SIGTERM/SIGINT or LIFETIME_SECONDS; returns the exit
    status."""
    # The signals stay blocked in every thread and are taken by the main thread alone.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    try:
        server = Server(program, tracker)
    except OSError as error:
        log(program, str(error))
        return 1
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    thread.start()
    log(program, f"listening on 127.0.0.1:{port}")
    sys.stdout.write(f"READY {port}\n")
    sys.stdout.flush()
    if signal.sigtimedwait({signal.SIGTERM, signal.SIGINT}, LIFETIME_SECONDS) is None:
        log(program, f"stopping after {LIFETIME_SECONDS} s")
    server.shutdown()
    server.server_close()
    return 0


def now_text(pattern="%Y-%m-%d %H:%M:%S"):
    return time.strftime(pattern, time.localtime())
