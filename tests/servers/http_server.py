#!/usr/bin/python3
"""Local HTTP (or, with --cert/--key, HTTPS) peer for the upload tests.

Listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout, and serves until
SIGTERM/SIGINT or for at most 120 seconds. HTTP/1.1 with keep-alive; an idle connection
is dropped after 30 s. "Expect: 100-continue" is answered with 100 at once.

Routes (the path's query is ignored for routing unless said otherwise):
  POST /upload, and POST to any path not listed below, and PUT to any path
      the upload route: the body is parsed as multipart/form-data when its
      Content-Type says so. With --user/--password, "Authorization: Basic" with them
      is required first: otherwise 401 "Unauthorized" with
      'WWW-Authenticate: Basic realm="test"' and the body "authentication required\\n".
      Then the answer is --status (default 200) with its usual reason phrase and the
      body "<reason>: stored as req-<n> with <k> part(s)\\n". A multipart body that
      cannot be parsed gets 400 "Bad Request", body "malformed multipart body: <why>\\n".
  GET  /login.php          200, Set-Cookie "session=abc123; Path=/", an HTML login form
                           posting username and password to login_check.php
  POST /login_check.php    302, Location "my_view_page.php", Set-Cookie "auth=ok; Path=/"
  GET  /my_view_page.php   200, "cookies: " + the Cookie header received ("" if none)
  GET  /refresh.php        200, header "Refresh: 0; url=bugs/final.php?x=1", "refreshing"
  GET  /bugs/final.php     200, "final " + the query string
  GET  /chain1.php         302, Location "/chain2.php"
  GET  /chain2.php         303, Location "<http|https>://127.0.0.1:<port>/chain3.php"
  GET  /chain3.php         200, "end of chain"
  GET  /loop.php           302, Location "/loop.php"
  any  /echo.php           200, "method: <METHOD>\\nquery: <query>\\nbody: " + the body
  POST /form.php           200, the body exactly as received
  POST /multipart.php      200, the parts of the multipart body as JSON (the list that
                           also goes to req-<n>.parts.json); 400 as above if malformed
  any  /status/<N>         status N (200..599) with an empty body
  GET  anything else       404 "Not Found", "no such page\\n"
  a listed page with another method: 405 "Method Not Allowed"; other methods than GET,
  POST, PUT, DELETE, PATCH and OPTIONS (HEAD too): Python's 501 "Unsupported method"
Text bodies are "text/plain; charset=utf-8" unless said otherwise; every answer but
204 and 304 carries Content-Length.

Every request is recorded in FOLDER, numbered n = 1, 2, ... in the order of arrival
(a folder used before keeps its files: numbering goes on after them):
  req-<n>.body        the request body (de-chunked if it came chunked)
  req-<n>.part-<i>    the bytes of multipart part i (from 1), when there are parts
  req-<n>.parts.json  [{"name", "filename" (or null), "content_type" (or null),
                        "disposition" (the part's Content-Disposition as sent, or null),
                        "size", "sha256", "file" (absolute path of req-<n>.part-<i>)}]
                      whenever the body was a well-formed multipart/form-data body
  req-<n>.json        {"n", "method", "path" (as on the request line, with the query),
                       "version", "headers" ({name: value}, repeated headers joined
                       with ", ", Cookie with "; "), "header_list" ([[name, value]] in
                       order), "body" (path of req-<n>.body), "body_size", "chunked",
                       "tls", "multipart_error" (or null), "status" (the answer)}
req-<n>.json is written last, and everything before the answer goes out: once a client
has its answer, the files of its request are complete. Each file is written aside and
renamed, so a reader never sees half a file.
"""

import argparse
import base64
import binascii
import hashlib
import http.server
import json
import os
import re
import signal
import ssl
import sys
import threading
import traceback
import urllib.parse

LIFETIME_SECONDS = 120
IDLE_SECONDS = 30
USAGE = ("http_server.py --store FOLDER [--cert CERT --key KEY] "
         "[--user USER --password PASSWORD] [--status N]")
HTML = "text/html; charset=utf-8"
TEXT = "text/plain; charset=utf-8"
LOGIN_FORM = (b"<!DOCTYPE html>\n<html><head><title>Login</title></head><body>\n"
              b"<form method=\"post\" action=\"login_check.php\">\n"
              b"<input type=\"text\" name=\"username\">\n"
              b"<input type=\"password\" name=\"password\">\n"
              b"<input type=\"submit\" value=\"Login\">\n"
              b"</form>\n</body></html>\n")


def log(text):
    sys.stderr.write(f"http_server.py: {text}\n")
    sys.stderr.flush()


def reason_of(status):
    known = http.server.BaseHTTPRequestHandler.responses.get(status)
    return known[0] if known else f"Status {status}"


# ---------------------------------------------------------------- multipart

class MultipartError(Exception):
    pass


def header_parameters(text):
    """The parameters of a header value ('form-data; name="a"; filename="b;c"') as a
    dict with lower-cased keys; the first occurrence of a key wins. Inside quotes a
    backslash escapes only a quote or a backslash, so Windows paths stay as sent."""
    result = {}
    i, n = 0, len(text)
    while i < n:
        while i < n and text[i] in " \t;":
            i += 1
        start = i
        while i < n and text[i] not in "=;":
            i += 1
        key = text[start:i].strip().lower()
        value = ""
        if i < n and text[i] == "=":
            i += 1
            while i < n and text[i] in " \t":
                i += 1
            if i < n and text[i] == '"':
                i += 1
                chars = []
                while i < n and text[i] != '"':
                    if text[i] == "\\" and i + 1 < n and text[i + 1] in "\"\\":
                        i += 1
                    chars.append(text[i])
                    i += 1
                i += 1
                value = "".join(chars)
            else:
                start = i
                while i < n and text[i] != ";":
                    i += 1
                value = text[start:i].strip()
        if key and key not in result:
            result[key] = value
    return result


def multipart_boundary(content_type):
    """The boundary of a multipart/form-data Content-Type, None for another type."""
    kind, _, rest = (content_type or "").partition(";")
    if kind.strip().lower() != "multipart/form-data":
        return None
    boundary = header_parameters(rest).get("boundary", "")
    if not boundary:
        raise MultipartError("Content-Type multipart/form-data without a boundary")
    if len(boundary) > 200:
        raise MultipartError("boundary longer than 200 characters")
    return boundary.encode("latin-1", "replace")


def part_headers(block, number):
    """The header lines of a part as {lower-cased name: value}; folded lines unfolded."""
    headers = {}
    last = None
    for raw in block.split(b"\r\n"):
        line = raw.decode("utf-8", "replace")
        if line[:1] in (" ", "\t") and last is not None:
            headers[last] += " " + line.strip()
            continue
        name, colon, value = line.partition(":")
        if not colon or not name.strip():
            raise MultipartError(f"part {number}: not a header line: {line!r}")
        last = name.strip().lower()
        headers.setdefault(last, value.strip())
    return headers


def split_multipart(body, boundary):
    """The parts of a multipart body as (headers, content bytes). A delimiter is CRLF
    "--" boundary (or "--" boundary at the very start), then either "--" (the close) or
    optional spaces and CRLF; a part's headers end at the first empty line."""
    dash = b"--" + boundary
    if body.startswith(dash):
        pos = len(dash)
    else:
        first = body.find(b"\r\n" + dash)
        if first < 0:
            raise MultipartError("no opening boundary line")
        pos = first + 2 + len(dash)
    parts = []
    while True:
        if body.startswith(b"--", pos):
            return parts
        after = pos
        while after < len(body) and body[after] in b" \t":
            after += 1
        if not body.startswith(b"\r\n", after):
            raise MultipartError(f"boundary at byte {pos - len(dash)} is not followed by "
                                 "a line end or by \"--\"")
        start = after + 2
        end = body.find(b"\r\n" + dash, start)
        if end < 0:
            raise MultipartError(f"part {len(parts) + 1} has no closing boundary")
        number = len(parts) + 1
        data = body[start:end]
        if data.startswith(b"\r\n"):
            headers, content = {}, data[2:]
        else:
            blank = data.find(b"\r\n\r\n")
            if blank < 0:
                raise MultipartError(f"part {number}: headers not ended by an empty line")
            headers, content = part_headers(data[:blank], number), data[blank + 4:]
        parts.append((headers, content))
        pos = end + 2 + len(dash)


def describe_part(headers):
    """name, filename and the raw Content-Disposition of a part."""
    disposition = headers.get("content-disposition")
    if disposition is None:
        return None, None, None
    parameters = header_parameters(disposition.partition(";")[2])
    filename = parameters.get("filename")
    if filename is None and "filename*" in parameters:
        # RFC 5987: charset'language'percent-encoded
        charset, _, rest = parameters["filename*"].partition("'")
        encoded = rest.partition("'")[2]
        filename = urllib.parse.unquote(encoded, encoding=charset or "utf-8",
                                        errors="replace")
    return parameters.get("name"), filename, disposition


# ---------------------------------------------------------------- recording

class Recorder:
    """Owns FOLDER: numbers the requests and writes their files."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.lock = threading.Lock()
        self.count = max((int(m.group(1)) for m in
                          (re.fullmatch(r"req-(\d+)\.json", name)
                           for name in os.listdir(folder)) if m), default=0)

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)
        return path

    def write_json(self, name, value):
        return self.write(name, json.dumps(value, indent=1).encode("utf-8"))


class BadRequest(Exception):
    pass


def read_exactly(rfile, size):
    """Exactly `size` bytes of a request body, in pieces (an unbuffered reader may return fewer)."""
    data = bytearray()
    while len(data) < size:
        chunk = rfile.read(min(size - len(data), 1 << 20))
        if not chunk:
            raise BadRequest(f"body ended after {len(data)} of {size} bytes")
        data += chunk
    return bytes(data)


def read_request_body(rfile, headers):
    """The request body (de-chunked) and whether it came chunked; BadRequest when malformed."""
    encoding = headers.get("Transfer-Encoding", "").strip().lower()
    if encoding:
        if encoding != "chunked":
            raise BadRequest(f"Transfer-Encoding {encoding!r} not supported")
        body = bytearray()
        while True:
            line = rfile.readline(1024)
            if not line.endswith(b"\n"):
                raise BadRequest("chunk size line missing or too long")
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest(f"bad chunk size line {line!r}") from None
            if size == 0:
                break
            body += read_exactly(rfile, size)
            if read_exactly(rfile, 2) != b"\r\n":
                raise BadRequest("chunk not followed by CRLF")
        for _ in range(100):
            if rfile.readline(8192) in (b"\r\n", b"\n", b""):
                break
        return bytes(body), True
    length = headers.get("Content-Length")
    if length is None:
        return b"", False
    if not length.strip().isdigit():
        raise BadRequest(f"bad Content-Length {length!r}")
    return read_exactly(rfile, int(length)), False


# ---------------------------------------------------------------- the handler

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DZTestHTTP/1.0"
    timeout = IDLE_SECONDS

    # Each method goes through the same dispatcher; routes check the method themselves.
    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def log_message(self, format, *args):
        log(f"{self.client_address[0]}:{self.client_address[1]} {format % args}")

    # -- reading

    def read_body(self):
        return read_request_body(self.rfile, self.headers)

    # -- answering

    def answer(self, status, body=b"", content_type=TEXT, headers=()):
        self.answered = status
        self.finish_record()
        self.send_response(status, reason_of(status))
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            if body:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and status not in (204, 304):
            self.wfile.write(body)

    def finish_record(self):
        """Writes req-<n>.json, the last file of a request, once its status is known."""
        record, self.record = self.record, None
        if record is not None:
            record["status"] = self.answered
            self.server.recorder.write_json(f"req-{record['n']}.json", record)

    # -- the request

    def serve(self):
        self.record = None
        self.answered = None
        recorder = self.server.recorder
        n = recorder.next_number()
        header_list = [[name, value] for name, value in self.headers.items()]
        headers = {}
        for name, value in header_list:
            if name in headers:
                separator = "; " if name.lower() == "cookie" else ", "
                headers[name] += separator + value
            else:
                headers[name] = value
        try:
            body, chunked = self.read_body()
        except (BadRequest, OSError) as error:
            log(f"req-{n}: cannot read the body: {error}")
            self.close_connection = True
            body, chunked = b"", False
            self.record = self.new_record(n, header_list, headers, body, chunked)
            if isinstance(error, BadRequest):
                self.answer(400, f"bad request body: {error}\n".encode())
            else:
                self.finish_record()
            return
        self.record = self.new_record(n, header_list, headers, body, chunked)
        self.body = body
        self.n = n
        target = self.path
        if target.startswith(("http://", "https://")):
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl()
        path, _, query = target.partition("?")
        self.query = query
        try:
            self.route(urllib.parse.unquote(path), query)
        finally:
            self.finish_record()

    def new_record(self, n, header_list, headers, body, chunked):
        return {
            "n": n,
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": headers,
            "header_list": header_list,
            "body": self.server.recorder.write(f"req-{n}.body", body),
            "body_size": len(body),
            "chunked": chunked,
            "tls": self.server.tls is not None,
            "multipart_error": None,
            "status": None,
        }

    PAGES = {
        "/login.php": ("GET", "login"),
        "/login_check.php": ("POST", "login_check"),
        "/my_view_page.php": ("GET", "my_view_page"),
        "/refresh.php": ("GET", "refresh"),
        "/bugs/final.php": ("GET", "final"),
        "/chain1.php": ("GET", "chain1"),
        "/chain2.php": ("GET", "chain2"),
        "/chain3.php": ("GET", "chain3"),
        "/loop.php": ("GET", "loop"),
        "/echo.php": (None, "echo"),
        "/form.php": ("POST", "form"),
        "/multipart.php": ("POST", "multipart"),
    }

    def route(self, path, query):
        status = re.fullmatch(r"/status/(\d{1,3})", path)
        if status:
            code = int(status.group(1))
            if 200 <= code <= 599:
                self.answer(code)
            else:
                self.answer(400, b"status must be 200..599\n")
            return
        page = self.PAGES.get(path)
        if page is not None:
            method, name = page
            if method is not None and self.command != method:
                self.answer(405, f"{path} takes {method}\n".encode(),
                            headers=[("Allow", method)])
                return
            getattr(self, "page_" + name)()
            return
        if self.command in ("POST", "PUT"):
            self.upload()
        elif self.command == "GET":
            self.answer(404, b"no such page\n")
        else:
            self.answer(405, f"{self.command} not served on {path}\n".encode(),
                        headers=[("Allow", "GET, POST, PUT")])

    # -- the upload route

    def authorized(self):
        user = self.server.user
        if user is None:
            return True
        value = self.headers.get("Authorization", "")
        scheme, _, token = value.strip().partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            decoded = base64.b64decode(token.strip(), validate=True)
        except (binascii.Error, ValueError):
            return False
        return decoded == f"{user}:{self.server.password}".encode("utf-8")

    def store_parts(self):
        """Parses a multipart body into req-<n>.part-<i> and req-<n>.parts.json.
        The summary list, or None when the body is not multipart/form-data; raises
        MultipartError (also noted in the record) when it is but cannot be parsed."""
        try:
            boundary = multipart_boundary(self.headers.get("Content-Type"))
            if boundary is None:
                return None
            parts = split_multipart(self.body, boundary)
        except MultipartError as error:
            self.record["multipart_error"] = str(error)
            raise
        recorder = self.server.recorder
        summary = []
        for i, (headers, content) in enumerate(parts, 1):
            name, filename, disposition = describe_part(headers)
            summary.append({
                "name": name,
                "filename": filename,
                "content_type": headers.get("content-type"),
                "disposition": disposition,
                "size": len(content),
                "sha256": hashlib.sha256(content).hexdigest(),
                "file": recorder.write(f"req-{self.n}.part-{i}", content),
            })
        recorder.write_json(f"req-{self.n}.parts.json", summary)
        return summary

    def upload(self):
        if not self.authorized():
            self.answer(401, b"authentication required\n",
                        headers=[("WWW-Authenticate", 'Basic realm="test"')])
            return
        try:
            parts = self.store_parts()
        except MultipartError as error:
            self.answer(400, f"malformed multipart body: {error}\n".encode())
            return
        status = self.server.status
        count = len(parts) if parts is not None else 0
        self.answer(status, f"{reason_of(status)}: stored as req-{self.n} with {count} "
                            f"part(s)\n".encode())

    # -- pages

    def page_login(self):
        self.answer(200, LOGIN_FORM, HTML, [("Set-Cookie", "session=abc123; Path=/")])

    def page_login_check(self):
        self.answer(302, b"logged in, go on to my_view_page.php\n",
                    headers=[("Location", "my_view_page.php"),
                             ("Set-Cookie", "auth=ok; Path=/")])

    def page_my_view_page(self):
        cookies = "; ".join(self.headers.get_all("Cookie") or [])
        self.answer(200, ("cookies: " + cookies).encode("utf-8"))

    def page_refresh(self):
        self.answer(200, b"refreshing", headers=[("Refresh", "0; url=bugs/final.php?x=1")])

    def page_final(self):
        self.answer(200, ("final " + self.query).encode("utf-8"))

    def page_chain1(self):
        self.answer(302, b"on to chain2\n", headers=[("Location", "/chain2.php")])

    def page_chain2(self):
        scheme = "https" if self.server.tls is not None else "http"
        port = self.server.server_address[1]
        self.answer(303, b"on to chain3\n",
                    headers=[("Location", f"{scheme}://127.0.0.1:{port}/chain3.php")])

    def page_chain3(self):
        self.answer(200, b"end of chain")

    def page_loop(self):
        self.answer(302, b"once more\n", headers=[("Location", "/loop.php")])

    def page_echo(self):
        self.answer(200, f"method: {self.command}\nquery: {self.query}\nbody: ".encode("utf-8")
                    + self.body)

    def page_form(self):
        content_type = self.headers.get("Content-Type") or "application/octet-stream"
        self.answer(200, self.body, content_type if content_type.startswith("text/") else TEXT)

    def page_multipart(self):
        try:
            parts = self.store_parts()
        except MultipartError as error:
            self.answer(400, f"malformed multipart body: {error}\n".encode())
            return
        if parts is None:
            self.answer(400, b"not a multipart/form-data body\n")
            return
        self.answer(200, json.dumps(parts, indent=1).encode("utf-8"),
                    "application/json")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, recorder, tls, user, password, status):
        self.recorder = recorder
        self.tls = tls
        self.user = user
        self.password = password
        self.status = status
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, in the connection's own thread, so a client
        # that never completes it holds up nobody else.
        request.settimeout(IDLE_SECONDS)
        if self.tls is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        try:
            wrapped = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log(f"{client_address[0]}:{client_address[1]} TLS handshake failed: {error!r}")
            return
        try:
            self.RequestHandlerClass(wrapped, client_address, self)
        finally:
            wrapped.close()

    def handle_error(self, request, client_address):
        kind, error, _ = sys.exc_info()
        if isinstance(error, OSError):
            log(f"{client_address[0]}:{client_address[1]} connection error: {error!r}")
        else:
            log(f"{client_address[0]}:{client_address[1]} failed:\n"
                + traceback.format_exc())


# ---------------------------------------------------------------- main

def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="http_server.py", usage=USAGE,
        description="Local HTTP(S) peer for the upload tests; prints 'READY <port>' once "
                    "listening on 127.0.0.1 and stops on SIGTERM or after "
                    f"{LIFETIME_SECONDS} s.")
    parser.add_argument("--store", required=True, metavar="FOLDER",
                        help="where the requests are recorded")
    parser.add_argument("--cert", metavar="CERT", help="server certificate: serve HTTPS")
    parser.add_argument("--key", metavar="KEY", help="its private key")
    parser.add_argument("--user", metavar="USER", help="required on the upload route")
    parser.add_argument("--password", metavar="PASSWORD", help="the user's password")
    parser.add_argument("--status", metavar="N", default="200",
                        help="status of the upload route's answer (default 200)")
    args = parser.parse_args()
    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    if args.user is not None and (not args.user or ":" in args.user):
        parser.error(f"not a usable user name: {args.user!r}")
    if not (args.status.isdigit() and 200 <= int(args.status) <= 599):
        parser.error(f"--status must be a number 200..599, not {args.status!r}")
    args.status = int(args.status)
    try:
        os.makedirs(args.store, exist_ok=True)
    except OSError as error:
        parser.error(f"cannot create store folder {args.store!r}: {error.strerror}")
    if not os.access(args.store, os.W_OK):
        parser.error(f"store folder {args.store!r} is not writable")
    return args


def main():
    args = parse_arguments()
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            tls.load_cert_chain(args.cert, args.key)
        except (OSError, ssl.SSLError) as error:
            log(f"cannot load certificate {args.cert!r} with key {args.key!r}: {error}")
            return 1
    # The signals stay blocked in every thread (threads inherit the mask) and are taken
    # by the main thread alone, with sigtimedwait: no handler runs inside the server.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    try:
        server = Server(Recorder(args.store), tls, args.user, args.password, args.status)
    except OSError as error:
        log(str(error))
        return 1
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    thread.start()
    log(f"listening on 127.0.0.1:{port} ({'HTTPS' if tls else 'HTTP'})")
    sys.stdout.write(f"READY {port}\n")
    sys.stdout.flush()
    if signal.sigtimedwait({signal.SIGTERM, signal.SIGINT}, LIFETIME_SECONDS) is None:
        log(f"stopping after {LIFETIME_SECONDS} s")
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
