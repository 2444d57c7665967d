#!/usr/bin/python3
"""Starts every mode of smtp_server.py and dns_server.py once, and http_server.py,
proxy_server.py and ftp_server.py, talks to each with the standard library's clients
and plain sockets, and exits 0 only if all of them behave the way the mail delivery
and upload tests rely on. The fake trackers (mantis_server.py, bugzilla_server.py,
fogbugz_server.py) are driven by a reference client that files, updates and finds
closed reports exactly as the crash reporter's tracker submissions do.

usage: check_servers.py
"""

import base64
import contextlib
import ftplib
import hashlib
import http.client
import http.cookiejar
import io
import json
import os
import re
import secrets
import select
import signal
import smtplib
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import types
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
MESSAGE = (b"From: reporter@example.test\r\n"
           b"To: support@example.test\r\n"
           b"Subject: check\r\n"
           b"\r\n"
           b".a line starting with a dot\r\n"
           b"..and one with two\r\n"
           b"last line\r\n")


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


class Server:
    """One server program in a process group of its own; stopped (group and all) on
    leaving the with-block, which also checks it ended cleanly."""

    def __init__(self, script, *args):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, script), *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.stderr, start_new_session=True)
        self.port = self._ready_port()

    def _ready_port(self):
        deadline = time.monotonic() + 15
        text = b""
        while b"\n" not in text and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 1000)
                if not chunk:
                    break
                text += chunk
        line = text.split(b"\n")[0]
        if not line.startswith(b"READY "):
            self.stop()
            raise Failed(f"no READY line, got {text!r}; stderr: {self.errors()}")
        return int(line.split()[1])

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.returncode is not None:
            return self.process.returncode
        pgid = self.process.pid
        os.killpg(pgid, signal.SIGTERM)
        try:
            self.process.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(pgid, signal.SIGKILL)
            self.process.wait()
            raise Failed("did not stop within 3 s of SIGTERM")
        finally:
            self.process.stdout.close()
        try:
            os.killpg(pgid, 0)
            os.killpg(pgid, signal.SIGKILL)
            raise Failed("left processes behind in its group")
        except ProcessLookupError:
            pass
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        status = self.stop()
        if kind is None:
            expect(status == 0, f"exit status {status} after SIGTERM; stderr: {self.errors()}")


def smtp_server(mode, store, *extra):
    return Server("smtp_server.py", "--mode", mode, "--store", store, *extra)


def stored(store, n):
    with open(os.path.join(store, f"msg-{n}.eml"), "rb") as f:
        content = f.read()
    with open(os.path.join(store, f"msg-{n}.json")) as f:
        meta = json.load(f)
    return content, meta


def dialogue(store):
    with open(os.path.join(store, "dialogue.log")) as f:
        return f.read()


def dialogue_holds(store, text, seconds=5):
    """Whether the dialogue comes to hold `text`: the server logs some events (a failed
    handshake) on its own time, after the client has already seen the outcome."""
    deadline = time.monotonic() + seconds
    while True:
        if text in dialogue(store):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def verbs(log, session="1"):
    """The first word of each line received in `session`, upper-cased."""
    prefix = f"{session} C: "
    return [line[len(prefix):].split(" ")[0].upper()
            for line in log.splitlines() if line.startswith(prefix)]


def b64(text):
    return base64.b64encode(text.encode()).decode()


# ---------------------------------------------------------------- SMTP checks

def check_plain(work):
    store = os.path.join(work, "plain")
    with smtp_server("plain", store) as server:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as client:
            code, _ = client.ehlo("checker")
            expect(code == 250, f"EHLO answered {code}")
            expect(not client.has_extn("auth"), "plain offers AUTH")
            expect(client.rset()[0] == 250, "RSET not accepted")
            refused = client.sendmail("reporter@example.test",
                                      ["support@example.test", "second@example.test"], MESSAGE)
            expect(not refused, f"recipients refused: {refused}")
        content, meta = stored(store, 1)
        expect(content == MESSAGE, f"stored message differs: {content!r}")
        expect(meta["mail_from"] == "reporter@example.test", f"mail_from: {meta}")
        expect(meta["rcpt_tos"] == ["support@example.test", "second@example.test"],
               f"rcpt_tos: {meta}")
        expect(meta["session"] == 1, f"session: {meta}")
        log = dialogue(store)
        expect(verbs(log) == ["EHLO", "RSET", "MAIL", "RCPT", "RCPT", "DATA",
                              "<MESSAGE", ".", "QUIT"], f"commands logged: {verbs(log)}")
        expect("1 S: 354 " in log and "1 S: 250 2.0.0 OK stored as msg-1" in log,
               f"replies not logged:\n{log}")


def login_steps(client, user, password):
    code, reply = client.docmd("AUTH LOGIN")
    expect(code == 334 and base64.b64decode(reply) == b"User Name\0",
           f"AUTH LOGIN answered {code} {reply!r}")
    code, reply = client.docmd(b64(user))
    expect(code == 334 and base64.b64decode(reply) == b"Password\0",
           f"user line answered {code} {reply!r}")
    return client.docmd(b64(password))


def check_auth(work):
    store = os.path.join(work, "auth")
    with smtp_server("auth", store) as server:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as client:
            client.ehlo("checker")
            expect("LOGIN" in client.esmtp_features.get("auth", "").split(),
                   f"AUTH LOGIN not offered: {client.esmtp_features}")
            code, _ = client.docmd("MAIL FROM:<reporter@example.test>")
            expect(code == 530, f"MAIL without AUTH answered {code}")
            code, _ = login_steps(client, "reporter", "wrong")
            expect(code == 535, f"wrong password answered {code}")
            code, _ = login_steps(client, "reporter", "s3cret")
            expect(code == 235, f"right password answered {code}")
            refused = client.sendmail("reporter@example.test", ["support@example.test"], MESSAGE)
            expect(not refused, f"recipients refused: {refused}")
        content, meta = stored(store, 1)
        expect(content == MESSAGE and meta["user"] == "reporter", f"stored: {meta}")
        log = dialogue(store)
        expect(log.count("1 C: <password>") == 2, f"password lines not masked:\n{log}")
        expect(b64("s3cret") not in log and b64("wrong") not in log, "password in the log")


def check_auth502(work):
    store = os.path.join(work, "auth502")
    with smtp_server("auth502", store) as server:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as client:
            client.ehlo("checker")
            for line in ("AUTH LOGIN", b64("reporter"), b64("s3cret")):
                code, reply = client.docmd(line)
                expect((code, reply) == (502, b"5.5.1 not implemented"),
                       f"{line!r} answered {code} {reply!r}")
            refused = client.sendmail("reporter@example.test", ["support@example.test"], MESSAGE)
            expect(not refused, f"recipients refused: {refused}")
        content, meta = stored(store, 1)
        expect(content == MESSAGE, f"stored message differs: {content!r}")
        log = dialogue(store)
        expect(f"1 C: {b64('reporter')}\n1 S: 502 5.5.1 not implemented\n"
               "1 C: <password>\n1 S: 502 5.5.1 not implemented\n" in log,
               f"auth502 dialogue:\n{log}")
        expect(b64("s3cret") not in log, "password in the log")


def check_starttls(work):
    certs = os.path.join(work, "certs")
    result = subprocess.run(["/bin/sh", os.path.join(HERE, "make_cert.sh"), certs],
                            capture_output=True, text=True, timeout=30)
    expect(result.returncode == 0, f"make_cert.sh failed: {result.stderr}")
    trusting_ca = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))

    store = os.path.join(work, "starttls")
    with smtp_server("starttls", store, "--cert", os.path.join(certs, "server.pem"),
                     "--key", os.path.join(certs, "server.key")) as server:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as client:
            client.ehlo("checker")
            expect(client.has_extn("starttls"), "STARTTLS not offered")
            expect(not client.has_extn("auth"), "AUTH offered before TLS")
            code, _ = client.docmd("MAIL FROM:<reporter@example.test>")
            expect(code == 530, f"MAIL before STARTTLS answered {code}")
            # Checks the certificate against ca.pem and its IP:127.0.0.1 name.
            client.starttls(context=trusting_ca)
            client.ehlo("checker")
            expect("LOGIN" in client.esmtp_features.get("auth", "").split(),
                   f"AUTH LOGIN not offered after TLS: {client.esmtp_features}")
            code, _ = login_steps(client, "reporter", "s3cret")
            expect(code == 235, f"right password answered {code}")
            refused = client.sendmail("reporter@example.test", ["support@example.test"], MESSAGE)
            expect(not refused, f"recipients refused: {refused}")
        content, meta = stored(store, 1)
        expect(content == MESSAGE and meta["tls"] is True and meta["user"] == "reporter",
               f"stored: {meta}")
        expect("1 *: TLS established" in dialogue(store), "TLS not logged")

    # The rogue certificate (also for localhost) must fail against ca.pem.
    store = os.path.join(work, "starttls-rogue")
    with smtp_server("starttls", store, "--cert", os.path.join(certs, "rogue.pem"),
                     "--key", os.path.join(certs, "rogue.key")) as server:
        with smtplib.SMTP("localhost", server.port, timeout=5) as client:
            client.ehlo("checker")
            try:
                client.starttls(context=trusting_ca)
                raise Failed("rogue certificate accepted")
            except ssl.SSLCertVerificationError:
                pass
        expect(dialogue_holds(store, "TLS handshake failed"), "failed handshake not logged")


def check_silent(work):
    store = os.path.join(work, "silent")
    with smtp_server("silent", store) as server:
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
            received = sock.recv(1000)
            sock.sendall(b"EHLO checker\r\n")
            # Everything that arrives within 1.5 s must be the greeting alone.
            deadline = time.monotonic() + 1.5
            while (left := deadline - time.monotonic()) > 0:
                ready, _, _ = select.select([sock], [], [], left)
                if not ready:
                    break
                chunk = sock.recv(1000)
                expect(chunk, "silent closed the connection")
                received += chunk
            expect(received.startswith(b"220 ") and received.count(b"\r\n") == 1
                   and received.endswith(b"\r\n"), f"silent sent {received!r}")
        # Stopping must not wait for a client that keeps its connection open.
        held = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        expect(held.recv(1000).startswith(b"220 "), "no greeting on the second connection")
    held.close()
    expect(verbs(dialogue(store)) == ["EHLO"], f"silent log:\n{dialogue(store)}")


def check_dropdata(work):
    store = os.path.join(work, "dropdata")
    with smtp_server("dropdata", store) as server:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as client:
            try:
                client.sendmail("reporter@example.test", ["support@example.test"], MESSAGE)
                raise Failed("message accepted")
            except (smtplib.SMTPServerDisconnected, ConnectionError):
                pass
            except smtplib.SMTPException as error:
                raise Failed(f"got an SMTP reply instead of a dropped connection: {error!r}")
        expect(not os.path.exists(os.path.join(store, "msg-1.json")), "message stored")
        log = dialogue(store)
        expect("1 S: 354 " in log and "dropping the connection" in log, f"dropdata log:\n{log}")


# ---------------------------------------------------------------- DNS checks

def mx_query(domain):
    qid = os.urandom(2)
    name = b"".join(bytes([len(p)]) + p.encode() for p in domain.split(".")) + b"\0"
    return qid, qid + struct.pack(">HHHHH", 0x0100, 1, 0, 0, 0) + name + struct.pack(">HH", 15, 1)


def read_name(data, pos):
    labels, jumps, end = [], 0, None
    while True:
        length = data[pos]
        if length & 0xC0 == 0xC0:
            jumps += 1
            expect(jumps < 20, "compression loop")
            if end is None:
                end = pos + 2
            pos = ((length & 0x3F) << 8) | data[pos + 1]
        elif length == 0:
            return ".".join(labels), (end if end is not None else pos + 1)
        else:
            labels.append(data[pos + 1:pos + 1 + length].decode())
            pos += 1 + length


def mx_records(reply):
    qd, an = struct.unpack(">HH", reply[4:8])
    pos = 12
    for _ in range(qd):
        _, pos = read_name(reply, pos)
        pos += 4
    records = []
    for _ in range(an):
        _, pos = read_name(reply, pos)
        rtype, _, _, rdlength = struct.unpack(">HHIH", reply[pos:pos + 10])
        pos += 10
        if rtype == 15:
            preference = struct.unpack(">H", reply[pos:pos + 2])[0]
            records.append((preference, read_name(reply, pos + 2)[0]))
        pos += rdlength
    return sorted(records)


def ask(port, message, timeout=2.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.sendto(message, ("127.0.0.1", port))
        ready, _, _ = select.select([sock], [], [], timeout)
        return sock.recv(65535) if ready else None


def check_dns_mx(work):
    with Server("dns_server.py", "--mode", "mx", "--domain", "example.test",
                "--exchanger", "mx2.example.test,20",
                "--exchanger", "mx1.example.test") as server:
        qid, query = mx_query("example.test")
        reply = ask(server.port, query)
        expect(reply is not None, "no reply from dnsmasq")
        expect(reply[:2] == qid and reply[3] & 0x0F == 0, f"reply header: {reply[:12]!r}")
        records = mx_records(reply)
        expect(records == [(10, "mx1.example.test"), (20, "mx2.example.test")],
               f"MX records: {records}")


def check_dns_garbage(work):
    with Server("dns_server.py", "--mode", "garbage") as server:
        sizes = []
        for _ in range(12):
            qid, query = mx_query("example.test")
            reply = ask(server.port, query)
            expect(reply is not None, "a query got no reply")
            expect(len(reply) < 2 or reply[:2] == qid, f"reply without the query's id: {reply!r}")
            sizes.append(len(reply))
        expect(1 in sizes and 12 in sizes, f"reply sizes: {sizes}")


def check_dns_silent(work):
    with Server("dns_server.py", "--mode", "silent") as server:
        _, query = mx_query("example.test")
        expect(ask(server.port, query, timeout=1.0) is None, "silent DNS answered")


# ---------------------------------------------------------------- HTTP, proxy and FTP checks

USER, PASSWORD = "reporter", "s3cret"
BOUNDARY = b"------------------------dzcheck0123456789"
# Bytes that look like a delimiter but are none: CRLF "--" and the boundary with its
# last character changed, the boundary not after a line end, a lone CRLF at both ends.
TRICKY = (b"\r\nstarts with a line end\0\xff\xfe\r\n--" + BOUNDARY[:-1] + b"X\r\n"
          b"x--" + BOUNDARY + b"\r\n" + bytes(range(256)) * 40 + b"\r\n")


def multipart(fields, boundary=BOUNDARY, preamble=b""):
    """A multipart/form-data body of (Content-Disposition, Content-Type or None, data)
    fields, each header written exactly as given."""
    body = bytearray(preamble)
    for disposition, content_type, data in fields:
        body += b"--" + boundary + b"\r\n"
        body += b"Content-Disposition: " + disposition.encode("utf-8") + b"\r\n"
        if content_type:
            body += b"Content-Type: " + content_type.encode() + b"\r\n"
        body += b"\r\n" + data + b"\r\n"
    body += b"--" + boundary + b"--\r\nepilogue, ignored\r\n"
    return bytes(body)


UPLOAD_FIELDS = [
    ('form-data; name="report"; filename="crash report.zip"', "application/zip", TRICKY),
    ('form-data; name="log"; filename="C:\\dumps\\say \\"hi\\".txt"', "text/plain",
     b"line one\r\nline two\n"),
    ('form-data; name="comment"', None, "ünïcode comment".encode("utf-8")),
    ('form-data; name="empty"; filename="empty.bin"', None, b""),
]
UPLOAD_EXPECTED = [("report", "crash report.zip", "application/zip", TRICKY),
                   ("log", 'C:\\dumps\\say "hi".txt', "text/plain", b"line one\r\nline two\n"),
                   ("comment", None, None, "ünïcode comment".encode("utf-8")),
                   ("empty", "empty.bin", None, b"")]
MULTIPART_TYPE = "multipart/form-data; boundary=" + BOUNDARY.decode()


def basic(user, password):
    return "Basic " + b64(f"{user}:{password}")


def request(port, method, target, body=None, headers=None, tls=None, timeout=5):
    """One request on a fresh connection: (status, reason, headers message, body)."""
    if tls is None:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    else:
        connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout,
                                                 context=tls)
    with contextlib.closing(connection):
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.reason, response.msg, response.read()


def recorded(store, n):
    with open(os.path.join(store, f"req-{n}.json")) as f:
        record = json.load(f)
    with open(record["body"], "rb") as f:
        body = f.read()
    return record, body


def parts_of(store, n):
    path = os.path.join(store, f"req-{n}.parts.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def expect_parts(parts, expected, what):
    expect(parts is not None, f"{what}: no parts.json")
    got = [(p["name"], p["filename"], p["content_type"]) for p in parts]
    expect(got == [e[:3] for e in expected], f"{what}: parts {got}")
    for part, (_, _, _, data) in zip(parts, expected):
        with open(part["file"], "rb") as f:
            stored_bytes = f.read()
        expect(stored_bytes == data and part["size"] == len(data)
               and part["sha256"] == hashlib.sha256(data).hexdigest(),
               f"{what}: part {part['name']} stored as {len(stored_bytes)} bytes, "
               f"size {part['size']}, sent {len(data)}")


def http_server(store, *extra):
    return Server("http_server.py", "--store", store, *extra)


def check_http_upload(work):
    store = os.path.join(work, "http-upload")
    body = multipart(UPLOAD_FIELDS, preamble=b"a preamble, ignored\r\n")
    with http_server(store, "--user", USER, "--password", PASSWORD) as server:
        status, _, headers, answer = request(server.port, "POST", "/upload", body,
                                             {"Content-Type": MULTIPART_TYPE})
        expect(status == 401 and headers["WWW-Authenticate"] == 'Basic realm="test"',
               f"upload without credentials answered {status} {dict(headers)}")
        status, _, _, _ = request(server.port, "POST", "/upload", body,
                                  {"Content-Type": MULTIPART_TYPE,
                                   "Authorization": basic(USER, "wrong")})
        expect(status == 401, f"upload with a wrong password answered {status}")
        expect(parts_of(store, 1) is None and parts_of(store, 2) is None,
               "parts stored for a refused upload")

        status, reason, _, answer = request(server.port, "POST", "/upload?kind=crash", body,
                                            {"Content-Type": MULTIPART_TYPE,
                                             "Authorization": basic(USER, PASSWORD),
                                             "Expect": "100-continue"})
        expect((status, reason, answer) == (200, "OK", b"OK: stored as req-3 with 4 part(s)\n"),
               f"upload answered {status} {reason} {answer!r}")
        record, stored_body = recorded(store, 3)
        expect(record["method"] == "POST" and record["path"] == "/upload?kind=crash"
               and record["headers"]["Content-Type"] == MULTIPART_TYPE
               and record["status"] == 200 and record["tls"] is False
               and not record["chunked"], f"record: {record}")
        expect(stored_body == body and record["body_size"] == len(body), "body not stored raw")
        expect_parts(parts_of(store, 3), UPLOAD_EXPECTED, "upload")
        expect(recorded(store, 1)[0]["status"] == 401, "refused upload not recorded")

        # The same body chunked, on one kept-alive connection with a second request.
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
        with contextlib.closing(connection):
            chunks = [body[i:i + 1000] for i in range(0, len(body), 1000)]
            connection.request("POST", "/other/path", body=iter(chunks), encode_chunked=True,
                               headers={"Content-Type": MULTIPART_TYPE,
                                        "Authorization": basic(USER, PASSWORD)})
            response = connection.getresponse()
            expect(response.status == 200 and response.read().startswith(b"OK: stored as req-4"),
                   f"chunked upload answered {response.status}")
            malformed = body[:len(body) // 2]
            connection.request("POST", "/upload", body=malformed,
                               headers={"Content-Type": MULTIPART_TYPE,
                                        "Authorization": basic(USER, PASSWORD)})
            response = connection.getresponse()
            answer = response.read()
            expect(response.status == 400 and answer.startswith(b"malformed multipart body: "),
                   f"cut multipart answered {response.status} {answer!r}")
        record, stored_body = recorded(store, 4)
        expect(record["chunked"] is True and stored_body == body, "chunked body not de-chunked")
        expect_parts(parts_of(store, 4), UPLOAD_EXPECTED, "chunked upload")
        record, _ = recorded(store, 5)
        expect(record["multipart_error"] and parts_of(store, 5) is None,
               f"cut multipart record: {record}")

    with http_server(store, "--status", "500") as server:
        status, reason, _, answer = request(server.port, "POST", "/upload", body,
                                            {"Content-Type": MULTIPART_TYPE})
        expect((status, reason) == (500, "Internal Server Error")
               and answer == b"Internal Server Error: stored as req-6 with 4 part(s)\n",
               f"--status 500 answered {status} {reason} {answer!r}")
        expect_parts(parts_of(store, 6), UPLOAD_EXPECTED, "upload answered 500")


def check_http_pages(work):
    store = os.path.join(work, "http-pages")
    with http_server(store) as server:
        port = server.port
        base = f"http://127.0.0.1:{port}"
        status, _, headers, page = request(port, "GET", "/login.php")
        expect(status == 200 and headers.get_all("Set-Cookie") == ["session=abc123; Path=/"]
               and b'action="login_check.php"' in page and b'name="password"' in page,
               f"login.php: {status} {headers.get_all('Set-Cookie')} {page!r}")
        status, _, headers, _ = request(port, "POST", "/login_check.php", b"username=a&password=b",
                                        {"Content-Type": "application/x-www-form-urlencoded"})
        expect(status == 302 and headers["Location"] == "my_view_page.php"
               and headers.get_all("Set-Cookie") == ["auth=ok; Path=/"],
               f"login_check.php: {status} {dict(headers)}")

        # A browser-like walk: cookies kept, the 302 after the POST followed with a GET.
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        with opener.open(base + "/login.php", timeout=5) as response:
            response.read()
        with opener.open(base + "/login_check.php", data=b"username=a&password=b",
                         timeout=5) as response:
            final_url, page = response.geturl(), response.read()
        expect(final_url == base + "/my_view_page.php"
               and page == b"cookies: session=abc123; auth=ok",
               f"login walk ended at {final_url} with {page!r}")

        status, _, headers, page = request(port, "GET", "/refresh.php")
        expect(status == 200 and headers["Refresh"] == "0; url=bugs/final.php?x=1"
               and page == b"refreshing", f"refresh.php: {status} {dict(headers)} {page!r}")
        expect(request(port, "GET", "/bugs/final.php?x=1")[3] == b"final x=1", "final.php")

        status, _, headers, _ = request(port, "GET", "/chain1.php")
        expect(status == 302 and headers["Location"] == "/chain2.php", f"chain1: {status}")
        status, _, headers, _ = request(port, "GET", "/chain2.php")
        expect(status == 303 and headers["Location"] == f"{base}/chain3.php",
               f"chain2: {status} {headers['Location']}")
        with opener.open(base + "/chain1.php", timeout=5) as response:
            expect(response.read() == b"end of chain", "chain not followed to its end")
        status, _, headers, _ = request(port, "GET", "/loop.php")
        expect(status == 302 and headers["Location"] == "/loop.php", f"loop.php: {status}")
        try:
            opener.open(base + "/loop.php", timeout=5)
            raise Failed("loop.php ended")
        except urllib.error.HTTPError as error:
            expect(error.code == 302, f"loop.php raised {error}")

        status, _, _, page = request(port, "PUT", "/echo.php?a=1&b=%20", b"some\0body")
        expect(page == b"method: PUT\nquery: a=1&b=%20\nbody: some\0body", f"echo.php: {page!r}")
        form = b"name=r%C3%A9port&text=a+b%26c"
        status, _, _, page = request(port, "POST", "/form.php", form,
                                     {"Content-Type": "application/x-www-form-urlencoded"})
        expect(status == 200 and page == form, f"form.php: {status} {page!r}")
        body = multipart(UPLOAD_FIELDS)
        status, _, headers, page = request(port, "POST", "/multipart.php", body,
                                           {"Content-Type": MULTIPART_TYPE})
        expect(status == 200 and headers["Content-Type"] == "application/json",
               f"multipart.php: {status}")
        expect_parts(json.loads(page), UPLOAD_EXPECTED, "multipart.php")

        for target, wanted in (("/status/404", (404, "Not Found")),
                               ("/status/503", (503, "Service Unavailable")),
                               ("/nothing/here.php", (404, "Not Found")),
                               ("/login.php", (405, "Method Not Allowed"))):
            method = "POST" if target == "/login.php" else "GET"
            body = b"" if method == "POST" else None
            status, reason, _, page = request(port, method, target, body)
            expect((status, reason) == wanted, f"{method} {target}: {status} {reason}")
            expect(page == b"" or not target.startswith("/status/"), f"{target} body {page!r}")

        # The requests of the walk, as recorded: the cookies sent with the page.
        records = [recorded(store, n)[0] for n in range(1, 8)]
        view = [r for r in records if r["path"] == "/my_view_page.php"]
        expect(len(view) == 1 and view[0]["headers"].get("Cookie") in
               ("session=abc123; auth=ok", "auth=ok; session=abc123"),
               f"recorded view page: {view}")


def make_certs(work):
    """ca.pem, server.pem/.key, rogue.pem/.key and otherhost.pem/.key in work/certs-http."""
    certs = os.path.join(work, "certs-http")
    if not os.path.exists(os.path.join(certs, "otherhost.pem")):
        result = subprocess.run(["/bin/sh", os.path.join(HERE, "make_cert.sh"), certs,
                                 "--otherhost"], capture_output=True, text=True, timeout=30)
        expect(result.returncode == 0, f"make_cert.sh --otherhost failed: {result.stderr}")
    return certs


def errors_hold(server, text, seconds=5):
    """Whether the server's stderr comes to hold `text` (it logs a failed handshake on its
    own time, after the client has seen the failure)."""
    deadline = time.monotonic() + seconds
    while text not in server.errors():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def check_https(work):
    certs = make_certs(work)
    trusting_ca = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    store = os.path.join(work, "https")
    with http_server(store, "--cert", os.path.join(certs, "server.pem"),
                     "--key", os.path.join(certs, "server.key")) as server:
        status, _, headers, _ = request(server.port, "GET", "/chain2.php", tls=trusting_ca)
        expect(status == 303
               and headers["Location"] == f"https://127.0.0.1:{server.port}/chain3.php",
               f"chain2.php over TLS: {status} {headers['Location']}")
        body = multipart(UPLOAD_FIELDS)
        status, _, _, _ = request(server.port, "POST", "/upload", body,
                                  {"Content-Type": MULTIPART_TYPE}, tls=trusting_ca)
        expect(status == 200, f"upload over TLS answered {status}")
        expect(recorded(store, 2)[0]["tls"] is True, "TLS not recorded")
        expect_parts(parts_of(store, 2), UPLOAD_EXPECTED, "upload over TLS")
        try:
            request(server.port, "GET", "/chain3.php", tls=ssl.create_default_context())
            raise Failed("the test CA's certificate passed the system's trust store")
        except ssl.SSLCertVerificationError:
            pass
        expect(errors_hold(server, "TLS handshake failed"), "failed handshake not logged")
        # Plain HTTP to the TLS port gets nowhere, and the server goes on.
        try:
            status = request(server.port, "GET", "/chain3.php", timeout=3)[0]
            raise Failed(f"plain HTTP to the HTTPS port answered {status}")
        except (http.client.HTTPException, ConnectionError):
            pass
        expect(request(server.port, "GET", "/chain3.php", tls=trusting_ca)[3] == b"end of chain",
               "HTTPS server stopped answering")

    with http_server(store, "--cert", os.path.join(certs, "otherhost.pem"),
                     "--key", os.path.join(certs, "otherhost.key")) as server:
        try:
            request(server.port, "GET", "/chain3.php", tls=trusting_ca)
            raise Failed("otherhost.invalid certificate accepted for 127.0.0.1")
        except ssl.SSLCertVerificationError as error:
            expect("mismatch" in str(error) or "match" in str(error),
                   f"otherhost refused for another reason: {error}")
        # The chain itself is fine: without the name check it is accepted.
        chain_only = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
        chain_only.check_hostname = False
        expect(request(server.port, "GET", "/chain3.php", tls=chain_only)[3] == b"end of chain",
               "otherhost chain refused")


def tunnel_get(proxy_port, target_port, path, tls, headers=None):
    connection = http.client.HTTPSConnection("127.0.0.1", proxy_port, timeout=5, context=tls)
    with contextlib.closing(connection):
        connection.set_tunnel("127.0.0.1", target_port, headers=headers)
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read()


def proxy_log(store):
    with open(os.path.join(store, "proxy.log")) as f:
        return f.read().splitlines()


def check_proxy(work):
    certs = make_certs(work)
    trusting_ca = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    target_store = os.path.join(work, "proxy-target")
    store = os.path.join(work, "proxy")
    authed_store = os.path.join(work, "proxy-auth")
    # A port that refuses connections: bound, never listening.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    with contextlib.closing(closed), \
            http_server(target_store) as target, \
            http_server(os.path.join(work, "proxy-tls-target"),
                        "--cert", os.path.join(certs, "server.pem"),
                        "--key", os.path.join(certs, "server.key")) as tls_target, \
            Server("proxy_server.py", "--store", store) as proxy, \
            Server("proxy_server.py", "--store", authed_store,
                   "--user", USER, "--password", PASSWORD) as authed:
        base = f"http://127.0.0.1:{target.port}"
        status, _, headers, page = request(proxy.port, "GET", base + "/refresh.php?a=1")
        expect(status == 200 and page == b"refreshing"
               and headers["Refresh"] == "0; url=bugs/final.php?x=1",
               f"GET through the proxy: {status} {page!r}")
        body = multipart(UPLOAD_FIELDS)
        status, _, _, page = request(proxy.port, "POST", base + "/upload", body,
                                     {"Content-Type": MULTIPART_TYPE})
        expect(status == 200 and page == b"OK: stored as req-2 with 4 part(s)\n",
               f"upload through the proxy: {status} {page!r}")
        expect_parts(parts_of(target_store, 2), UPLOAD_EXPECTED, "upload through the proxy")
        record, _ = recorded(target_store, 1)
        expect(record["path"] == "/refresh.php?a=1", f"target saw {record['path']}")
        status, _ = tunnel_get(proxy.port, tls_target.port, "/chain3.php", trusting_ca)
        expect(status == 200, f"CONNECT tunnel: {status}")
        status, _, _, _ = request(proxy.port, "GET", f"http://127.0.0.1:{closed_port}/")
        expect(status == 502, f"unreachable target answered {status}")
        expect(proxy_log(store) == [
            f"GET {base}/refresh.php?a=1 credentials=not-required -> 200",
            f"POST {base}/upload credentials=not-required -> 200",
            f"CONNECT 127.0.0.1:{tls_target.port} credentials=not-required -> 200",
            f"GET http://127.0.0.1:{closed_port}/ credentials=not-required -> 502"],
            f"proxy.log: {proxy_log(store)}")

        status, _, headers, _ = request(authed.port, "GET", base + "/chain3.php")
        expect(status == 407 and headers["Proxy-Authenticate"] == 'Basic realm="test"',
               f"no proxy credentials: {status} {dict(headers)}")
        status, _, _, _ = request(authed.port, "POST", base + "/upload", body,
                                  {"Content-Type": MULTIPART_TYPE,
                                   "Proxy-Authorization": basic(USER, "wrong")})
        expect(status == 407, f"wrong proxy credentials: {status}")
        status, _, _, page = request(authed.port, "POST", base + "/upload", body,
                                     {"Content-Type": MULTIPART_TYPE,
                                      "Proxy-Authorization": basic(USER, PASSWORD)})
        expect(status == 200 and page == b"OK: stored as req-3 with 4 part(s)\n",
               f"right proxy credentials: {status} {page!r}")
        record, _ = recorded(target_store, 3)
        expect("Proxy-Authorization" not in record["headers"],
               f"Proxy-Authorization passed on: {record['headers']}")
        try:
            tunnel_get(authed.port, tls_target.port, "/chain3.php", trusting_ca)
            raise Failed("CONNECT without credentials went through")
        except OSError as error:
            expect("407" in str(error), f"CONNECT without credentials: {error}")
        status, page = tunnel_get(authed.port, tls_target.port, "/chain3.php", trusting_ca,
                                  {"Proxy-Authorization": basic(USER, PASSWORD)})
        expect((status, page) == (200, b"end of chain"), f"CONNECT with credentials: {status}")
        expect(proxy_log(authed_store) == [
            f"GET {base}/chain3.php credentials=missing -> 407",
            f"POST {base}/upload credentials=wrong -> 407",
            f"POST {base}/upload credentials=right -> 200",
            f"CONNECT 127.0.0.1:{tls_target.port} credentials=missing -> 407",
            f"CONNECT 127.0.0.1:{tls_target.port} credentials=right -> 200"],
            f"proxy.log with credentials: {proxy_log(authed_store)}")


def check_ftp(work):
    root = os.path.join(work, "ftp-root")
    data = os.urandom(300000) + b"\r\n\n\r" * 1000
    with Server("ftp_server.py", "--root", root, "--user", USER, "--password", PASSWORD) as server:
        for user, password in ((USER, "wrong"), ("anonymous", "guest@example.test")):
            with ftplib.FTP() as ftp:
                ftp.connect("127.0.0.1", server.port, timeout=5)
                try:
                    ftp.login(user, password)
                    raise Failed(f"login as {user} with {password!r} accepted")
                except ftplib.error_perm as error:
                    expect(str(error).startswith("530"), f"refused login answered {error}")
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", server.port, timeout=5)
            expect(ftp.login(USER, PASSWORD).startswith("230"), "login refused")
            ftp.mkd("reports")
            ftp.cwd("reports")
            # PASV for the upload; EPSV (as curl asks first) for the download.
            reply = ftp.storbinary("STOR crash.zip", io.BytesIO(data))
            expect(reply.startswith("226"), f"STOR answered {reply}")
            expect(ftp.size("crash.zip") == len(data), "SIZE differs")
            ftp.af = socket.AF_INET6
            fetched = io.BytesIO()
            ftp.retrbinary("RETR crash.zip", fetched.write)
            expect(fetched.getvalue() == data, "downloaded bytes differ")
            ftp.quit()
        with open(os.path.join(root, "reports", "crash.zip"), "rb") as f:
            expect(f.read() == data, "stored file differs from the upload")


# ---------------------------------------------------------------- bug trackers
# A reference client drives the fake trackers the way the crash reporter's tracker
# submissions do: the same page scanning rules, the same fields in the same order, the
# same page checks, and redirects followed by the same rules (301/302/303 Location, 200
# with Refresh; the bodies of one exchange are kept together, the page name is that of
# the last request).

GET, POST_FORM, POST_MULTIPART = "GET", "POST_FORM", "POST_MULTIPART"


def decode_entities(text):
    for entity, plain in (("&amp;", "&"), ("&quot;", '"'), ("&lt;", "<"), ("&gt;", ">"),
                          ("&nbsp;", " "), ("&apos;", "'")):
        text = text.replace(entity, plain)
    out, at = [], 0
    while True:
        found = text.find("&#", at)
        if found < 0:
            out.append(text[at:])
            return "".join(out)
        end = found + 2
        while end < len(text) and text[end] in "0123456789":
            end += 1
        out.append(text[at:found])
        if end > found + 2 and end < len(text) and text[end] == ";":
            out.append(chr(int(text[found + 2:end]) & 0xFF))
            at = end + 1
        else:
            out.append("&#")
            at = found + 2


def scan_tag(text, marker, ends, position):
    """(found, text between the marker and the first end marker outside quotes or
    outside a tag, the position after that end)."""
    lower = text.lower()
    at = lower.find(marker.lower(), position)
    if at < 0:
        return False, "", position
    start = i = at + len(marker)
    ends = [end.lower() for end in ends]
    in_tag, double, single = True, False, False
    while i < len(text):
        if ((not double and not single) or not in_tag) and \
                any(lower.startswith(end, i) for end in ends):
            break
        c = text[i]
        if in_tag:
            if c == '"':
                double = not double
            elif c == "'":
                single = not single
            elif c == ">" and not double and not single:
                in_tag = False
        elif c == "<":
            in_tag = True
        i += 1
    value = re.sub(r" *= *", "=", text[start:i].strip())
    return True, decode_entities(value), i + 1


def tag_attribute(tag, name, position):
    _, value, position = scan_tag(tag, name, [" ", ">", "/>"], position)
    if value and value[0] in "\"'":
        value = value[1:]
    if value and value[-1] in "\"'":
        value = value[:-1]
    return value, position


def input_value(body, name):
    position = 0
    while True:
        found, tag, position = scan_tag(body, "<input ", [">", "/>"], position)
        if not found:
            return False, ""
        tag = tag[:-1] if tag.endswith("/") else tag
        own, at = tag_attribute(tag, "name=", 0)
        value, _ = tag_attribute(tag, "value=", at)
        if own.lower() == name.lower() and value:
            return True, value


def textarea_value(body, name):
    position = 0
    while True:
        found, tag, position = scan_tag(body, "<textarea ", ["</textarea>", "/>"], position)
        if not found:
            return False, ""
        tag = tag[:-1] if tag.endswith("/") else tag
        if tag_attribute(tag, "name=", 0)[0].lower() == name.lower():
            close = tag.find(">")
            return (False, "") if close < 0 else (True, tag[close + 1:].strip())


def find_select(body, name):
    position = 0
    while True:
        found, tag, position = scan_tag(body, "<select ", ["</select>"], position)
        if not found:
            return None, 0
        own, at = tag_attribute(tag, "name=", 0)
        if own.lower() == name.lower():
            return tag, at


def selected_option_value(body, name):
    select_text, position = find_select(body, name)
    if select_text is None:
        return False, ""
    while True:
        found, option, position = scan_tag(select_text, "<option ", ["</option>"], position)
        if not found:
            return True, ""
        if "selected" in option.lower():
            return True, tag_attribute(option, "value=", 0)[0]


def option_value_by_text(body, name, text):
    select_text, position = find_select(body, name)
    if select_text is None:
        return False, ""
    while True:
        found, option, position = scan_tag(select_text, "<option ", ["</option>"], position)
        if not found:
            return False, ""
        value, at = tag_attribute(option, "value=", 0)
        label = re.sub(r"&[^ ]*", "", option[at:])
        label = label[label.find(">") + 1:].strip()
        if label.lower() == text.lower():
            return True, value


def text_after_marker(body, marker, n):
    at, lower = 0, body.lower()
    for _ in range(n):
        found = lower.find(marker.lower(), at)
        if found < 0:
            return ""
        at = found + len(marker)
    return re.split(r"[ \"&'<>\\]", body[at:], maxsplit=1)[0]


def url_encode(text):
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else f"%{b:02X}"
                   for b in text.encode("utf-8"))


def split_path(path):
    """(directory, page, query) of a path or address, as the client splits them."""
    cut = path.find("?")
    query, before = (path[cut:], path[:cut]) if cut >= 0 else ("", path)
    slash = before.rfind("/")
    directory, page = before[:slash + 1], before[slash + 1:]
    if "://" in directory:
        after = directory.find("/", directory.find("://") + 3)
        directory = directory[after:] if after >= 0 else "/"
    return directory, page, query


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class TrackerClient:
    """A browser-like session (cookies, forms, redirects) on one tracker."""

    def __init__(self, port, folder="/"):
        self.port = port
        self.folder = folder
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()), NoRedirect())
        self.path, self.method, self.fields, self.files = "", GET, [], []
        self.body, self.page_name = "", ""

    def set_page(self, page, method):
        self.path, self.method, self.fields, self.files = self.folder + page, method, [], []

    def add(self, name, value):
        self.fields.append((name, value))

    def multipart_body(self):
        boundary = "-" * 27 + "".join(f"{secrets.randbelow(65535):04X}" for _ in range(3))
        body = bytearray()
        for name, value in self.fields:
            body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{name}";\r\n\r\n'
                     f"{value}\r\n").encode("utf-8")
        for name, path in self.files:
            with open(path, "rb") as f:
                data = f.read()
            body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                     f'filename="{os.path.basename(path)}";\r\n'
                     "Content-Type: application/octet-stream\r\n\r\n").encode("utf-8")
            body += data + b"\r\n"
        body += f"--{boundary}--\r\n".encode()
        return bytes(body), "multipart/form-data; boundary=" + boundary

    def execute(self):
        directory, page, query = split_path(self.path)
        method, fields = self.method, self.fields
        collected = b""
        for _ in range(21):
            data, headers, full_query = None, {}, query
            if method == GET:
                for name, value in fields:
                    full_query += ("&" if full_query else "?") + url_encode(name) + "=" \
                        + url_encode(value)
            elif method == POST_FORM:
                data = "&".join(f"{name}={url_encode(value)}" for name, value in fields).encode()
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            else:
                data, headers["Content-Type"] = self.multipart_body()
            url = f"http://127.0.0.1:{self.port}{directory or '/'}{page}{full_query}"
            ask = urllib.request.Request(url, data, headers,
                                         method="GET" if method == GET else "POST")
            try:
                with self.opener.open(ask, timeout=5) as answer:
                    status, answer_headers, chunk = answer.status, answer.headers, answer.read()
            except urllib.error.HTTPError as error:
                status, answer_headers, chunk = error.code, error.headers, error.read()
                error.close()
            collected += chunk
            if status in (301, 302, 303):
                target = answer_headers.get("Location", "")
            elif status == 200 and answer_headers.get("Refresh"):
                target = answer_headers["Refresh"]
                at = target.find("url=")
                target = target if at < 0 else target[at + 4:].strip()
            else:
                text = collected.decode("utf-8", "replace")
                self.body = "".join(" " if ord(c) < 32 else c for c in text)
                self.page_name = page
                return True
            new_directory, page, query = split_path(target)
            directory = new_directory or directory
            method, fields = GET, []
        return False

    def page_is(self, page, wanted="", unwanted=""):
        if page and page.lower() != self.page_name.lower():
            return False
        body = self.body.lower()
        if wanted and wanted.lower() not in body:
            return False
        return unwanted.lower() not in body if unwanted else True

    # -- the form-field operations, reading the last page answered

    def add_input(self, *names):
        for name in names:
            found, value = input_value(self.body, name)
            if found:
                self.add(name, value)

    def add_textarea(self, *names):
        for name in names:
            found, value = textarea_value(self.body, name)
            if found:
                self.add(name, value)

    def add_select(self, *names):
        for name in names:
            found, value = selected_option_value(self.body, name)
            if found:
                self.add(name, value)
            else:
                self.add_input(name)

    def add_select_if_set(self, name):
        found, value = selected_option_value(self.body, name)
        if not found:
            self.add_input(name)
        elif value:
            self.add(name, value)

    def add_option(self, name, text):
        found, value = option_value_by_text(self.body, name, text)
        if not found:
            found, value = selected_option_value(self.body, name)
        if found:
            self.add(name, value)

    def add_counter(self, name):
        _, value = input_value(self.body, name)
        dash = value.find(" - ")
        if dash >= 0:
            end = value.find("]", dash + 3)
            end = len(value) if end < 0 else end
            counter = value[dash + 3:end]
            if counter.isdigit() and len(counter) < 10:
                if int(counter) >= 9999:
                    return False
                value = value[:dash + 3] + str(int(counter) + 1) + value[end:]
        self.add(name, value)
        return True

    def add_custom(self, lines):
        if len(lines) < 5:
            return
        for line in lines[:-4]:
            name, _, value = line.partition("=")
            self.remove_field(name)
            self.add(name, value)

    def field_value(self, name):
        for own, value in self.fields:
            if own == name:
                return True, value
        return False, ""

    def remove_field(self, name):
        for i, (own, _) in enumerate(self.fields):
            if own == name:
                del self.fields[i]
                return


def failure(identifier, attached="", **changes):
    """What a submission is given: the failure, the tracker settings, the field list."""
    values = dict(version="1.0", class_name="EAccessViolation", identifier=identifier,
                  message="Access violation at address 0040A1B2.\r\nRead of address 0.",
                  steps="Open a file.\r\nPress Save & \"Quit\" <now>.", user=USER,
                  password=PASSWORD, project="Demo", category="General",
                  assignee="developer", custom=["DZ_custom=hello & goodbye"],
                  attached=attached, trial_id="", os_type="Linux", os_build="6.1")
    values.update(changes)
    case = types.SimpleNamespace(**values)
    case.lines = case.custom + ["FogBugzTrialID=" + case.trial_id, "DZ_OSType=" + case.os_type,
                                "DZ_OSBuild=" + case.os_build, "DZ_ReproduceText=" + case.steps]
    case.title = f"[v{case.version} - 1]: {case.class_name} ({case.identifier})"
    case.search = f"{case.class_name} ({case.identifier})"
    return case


def join_comment(message, steps):
    return message + "\r\n\r\n---\r\n\r\n" + steps if steps else message


def mantis_send(c, case):
    c.set_page("login.php", POST_FORM)
    c.add("return", "login_select_proj_page.php")
    c.add("username", case.user)
    c.add("password", case.password)
    if not c.execute() or not (c.page_is("login_select_proj_page.php", 'name="project_id"')
                               or c.page_is("my_view_page.php", 'bug_report_page.php">')):
        return 3
    if not c.page_is("my_view_page.php", unwanted='<select name="project_id"'):
        c.set_page("set_project.php", POST_FORM)
        c.add_option("project_id", case.project)
        if not c.execute():
            return 4
        if not (c.page_is("my_view_page.php", ">" + case.project + "</option>")
                or c.page_is("my_view_page.php", " " + case.project + "</option>")
                or c.page_is("my_view_page.php", unwanted='<select name="project_id"')):
            return 4
    c.set_page("view_all_set.php?f=3", POST_FORM)
    for name, value in (("type", "1"), ("page_number", "1"), ("view_type", "simple"),
                        ("search", case.search)):
        c.add(name, value)
    if not c.execute() or not (c.page_is("view_all_bug_page.php", 'name="reset_query_button"')
                               or c.page_is("view_all_bug_page.php", 'name="source_query_id"')):
        return 5
    found = c.body
    if "bug_update_page.php?bug_id=" not in found and \
            "bug_update_advanced_page.php?bug_id=" not in found:
        c.set_page("bug_report_advanced_page.php", GET)
        if not c.execute() or not c.page_is("bug_report_advanced_page.php",
                                            'name="file" type="file"'):
            return 6
        c.set_page("bug_report.php", POST_MULTIPART)
        c.add_input("m_id", "project_id")
        c.add_option("handler_id", case.assignee)
        c.add_option("category", case.category)
        c.add("reproducibility", "10")
        c.add_select("severity", "priority")
        c.add_input("platform")
        for name, value in (("os", case.os_type), ("os_build", case.os_build),
                            ("build", case.version), ("summary", case.title),
                            ("description", case.message), ("steps_to_reproduce", case.steps),
                            ("additional_info", ""), ("view_state", "10")):
            c.add(name, value)
        c.add_input("report_stay", "bug_report_token")
        c.add_option("category_id", case.category)
        c.add_custom(case.lines)
        if case.attached:
            c.files.append(("file", case.attached))
        return 0 if c.execute() and c.page_is("bug_report.php", 'href="view.php?id=') else 6
    number = (text_after_marker(found, "bug_update_page.php?bug_id=", 1)
              or text_after_marker(found, "bug_update_advanced_page.php?bug_id=", 1))
    c.set_page("bug_update_page.php", GET)
    c.add("bug_id", number)
    if not c.execute() or not c.page_is("bug_update_page.php", 'name="severity"'):
        return 7
    c.set_page("bug_update.php", POST_FORM)
    if not c.add_counter("summary"):
        return 0
    if selected_option_value(c.body, "status")[1] in ("80", "90"):
        return 1
    c.add("bug_id", number)
    c.add_input("update_mode")
    c.add_select("category", "severity", "reproducibility", "reporter_id", "view_state",
                 "handler_id", "priority")
    c.add_select_if_set("resolution")
    c.add_textarea("description", "additional_information", "bugnote_text")
    c.add("build", case.version)
    c.add_input("bug_update_token")
    c.add_select("category_id")
    c.add_custom(case.lines)
    return 0 if c.execute() and (c.page_is("bug_update.php", 'href="view.php?id=')
                                 or c.page_is("view.php", 'href="view.php?id=')) else 7


def add_bugzilla_version(c, version):
    if f'<option value="{version}">' in c.body:
        c.add("version", version)
    else:
        c.add_select("version")


def bugzilla_send(c, case):
    c.set_page("enter_bug.cgi", POST_FORM)
    c.add("project", case.project)
    c.add("Bugzilla_login", case.user)
    c.add("Bugzilla_password", case.password)
    if not c.execute() or not (c.page_is("enter_bug.cgi", "relogin.cgi")
                               or c.page_is("enter_bug.cgi", "index.cgi?logout=1")):
        return 3
    c.set_page("buglist.cgi", GET)
    for name, value in (("query_format", "specific"), ("order", "relevance desc"),
                        ("bug_status", "__all__"), ("product", case.project),
                        ("content", f" ({case.identifier})")):
        c.add(name, value)
    if not c.execute() or not c.page_is("buglist.cgi", 'href="query.cgi?'):
        return 5
    if "show_bug.cgi?id=" not in c.body:
        c.set_page("enter_bug.cgi", GET)
        c.add("product", case.project)
        if not c.execute() or not c.page_is("enter_bug.cgi", 'action="post_bug.cgi"'):
            return 4
        c.set_page("post_bug.cgi", POST_FORM)
        c.add_input("product")
        add_bugzilla_version(c, case.version)
        c.add_select("component")
        if not c.field_value("component")[1]:
            first = scan_tag(c.body, 'components[0] = "', ['"'], 0)[1]
            c.remove_field("component")
            if first:
                c.add("component", first)
        c.add_select("rep_platform", "op_sys", "priority", "bug_severity", "target_milestone")
        c.add_input("bug_status")
        c.add("assigned_to", case.assignee or case.user)
        c.add_input("qa_contact", "cc", "estimated_time", "deadline", "bug_file_loc")
        c.add("short_desc", case.title)
        c.add("comment", join_comment(case.message, case.steps))
        c.add_input("keywords", "dependson", "blocked")
        c.add("form_name", "enter_bug")
        c.add_select("bug_status")
        c.add_custom(case.lines)
        if not c.execute() or not c.page_is("post_bug.cgi", "show_bug.cgi?id="):
            return 6
        bug = input_value(c.body, "id")[1]
        c.set_page("attachment.cgi", POST_MULTIPART)
        for name, value in (("bugid", bug), ("action", "insert"), ("description", "FILE"),
                            ("contenttypemethod", "list"),
                            ("contenttypeselection", "application/octet-stream"),
                            ("contenttypeentry", ""), ("flag_type-1", "X"), ("flag_type-2", "X"),
                            ("flag_type-3", "X"), ("flag_type-4", "X"), ("comment", "")):
            c.add(name, value)
        if case.attached:
            c.files.append(("data", case.attached))
        return 0 if c.execute() and c.page_is("attachment.cgi", "attachment.cgi") else 6
    number = text_after_marker(c.body, "show_bug.cgi?id=", 1)
    c.set_page("show_bug.cgi", GET)
    c.add("id", number)
    if not c.execute():
        return 7
    if not any(c.page_is("show_bug.cgi", marker) for marker in (
            'name="form_name"', 'type="hidden" id="component"',
            'select id="component" name="component"', '<label for="component" accesskey="')):
        return 7
    c.set_page("process_bug.cgi", POST_FORM)
    if not c.add_counter("short_desc"):
        return 0
    if 'value="reopen"' in c.body.lower() or 'value="reopened"' in c.body.lower():
        return 1
    c.add_input("delta_ts", "longdesclength", "id", "token", "alias", "bug_file_loc")
    if not c.field_value("bug_file_loc")[1]:
        c.add("bug_file_loc", "")
    c.add_select("product", "component", "rep_platform", "op_sys")
    add_bugzilla_version(c, case.version)
    c.add_select("priority", "bug_severity", "target_milestone")
    c.add_input("newcc", "cc", "qa_contact", "bug_file_loc", "status_whiteboard", "keywords")
    c.add("flag_type-6", "X")
    c.add_input("requestee_type-6", "dependson", "blocked")
    c.add_textarea("comment")
    c.add("knob", "none")
    c.add_select_if_set("resolution")
    c.add_input("dup_id", "assigned_to", "form_name")
    c.add_custom(case.lines)
    return 0 if c.execute() and c.page_is("process_bug.cgi", "show_bug.cgi?id=") else 7


def fogbugz_submit_page(c):
    token = scan_tag(c.body, "sActionToken=", ['"'], 0)[1]
    c.set_page("default.asp?pre=preSubmitBug" + ("&sActionToken=" + token if token else ""),
               POST_MULTIPART)


def fogbugz_send(c, case):
    c.set_page("default.asp", POST_FORM)
    for name, value in (("pre", "preLogon"), ("dest", ""), ("sPerson", case.user),
                        ("sPassword", case.password), ("fRememberPassword", "0")):
        c.add(name, value)
    if case.trial_id:
        c.add("ID", case.trial_id)
    if not c.execute() or not c.page_is("default.asp", "pre=preLogOff"):
        return 3
    c.set_page("default.asp", GET)
    for name, value in (("pre", "preSearch"), ("pg", "pgList"), ("pgBack", "pgSearch"),
                        ("search", "1"), ("bAlsoSearchClosedBugs", "ON"),
                        ("searchFor", case.search)):
        c.add(name, value)
    if not c.execute() or not c.page_is("default.asp", "searchFor="):
        return 5
    found = c.body
    if "default.asp?pg=pgeditbug" not in found.lower() and \
            "default.asp?pgx=ev&amp;ixbug=" not in found.lower():
        c.set_page("default.asp", GET)
        c.add("command", "new")
        c.add("pg", "pgEditBug")
        if not c.execute() or c.page_name.lower() != "default.asp":
            return 6
        fogbugz_submit_page(c)
        c.add_input("command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner",
                    "ixDiscussTopic", "ixScreenshot", "sOriginalTitle")
        c.add("sTitle", case.title)
        c.add("sEvent", join_comment(case.message, case.steps))
        c.add_option("ixProject", case.project)
        c.add_option("ixArea", case.project + ": " + case.category)
        if case.assignee:
            c.add_option("ixPersonAssignedTo", case.assignee)
        else:
            c.add_select("ixPersonAssignedTo")
        c.add_select("ixCategory", "ixFixFor")
        c.add("ixPriority", "1")
        c.add_input("sDueDate", "sDueTime")
        c.add("hrsCurrEstNew", "")
        c.add_input("hrsElapsedNew", "omitAtt", "fIEFileBrowse")
        c.add("sVersion", case.version)
        c.add_input("sComputer", "dblTimeStamp")
        c.add_custom(case.lines)
        if case.attached:
            c.add("nFileCount", "1")
            c.files.append(("File1", case.attached))
        else:
            c.add("nFileCount", "0")
        return 0 if c.execute() and c.page_is("default.asp", "command=resolve") else 6
    number = text_after_marker(found, "ixBug=", 1)
    c.set_page("default.asp", GET)
    for name, value in (("pg", "pgEditBug"), ("command", "edit"), ("ixBug", number)):
        c.add(name, value)
    if not c.execute() or not c.page_is("default.asp", 'name="OK"'):
        return 7
    fogbugz_submit_page(c)
    if not c.add_counter("sTitle"):
        return 0
    if "default.asp?pg=pgeditreleasenotes" in c.body.lower():
        return 1
    c.add_input("command", "dtTimeStamp")
    c.add("ixBug", number)
    c.add_input("ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic", "ixScreenshot",
                "sOriginalTitle", "sEvent")
    c.add_select("ixProject", "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor",
                 "ixPriority")
    c.add_input("sDueDate", "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "dblTimeStamp",
                "fIEFileBrowse", "fIEFileBrowse", "hrsCurrEstNew", "idSubscriptionState",
                "ixDiscussTopic", "ixPersonLastOwner", "nFileCount", "omitAtt", "sComputer")
    c.add_textarea("sEvent")
    c.add_input("sOriginalTitle")
    c.add("sVersion", case.version)
    c.add_custom(case.lines)
    return 0 if c.execute() and c.page_is("default.asp", "command=resolve") else 7


SENDERS = {"mantis": mantis_send, "bugzilla": bugzilla_send, "fogbugz": fogbugz_send}


def tracker_server(kind, *extra):
    return Server(f"{kind}_server.py", "--user", USER, "--password", PASSWORD,
                  "--project", "Demo", *extra)


def send(kind, port, case, folder="/"):
    return SENDERS[kind](TrackerClient(port, folder), case)


def endpoint(port, what):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/{what}", timeout=5) as answer:
        data = answer.read()
    return json.loads(data) if what.startswith(("__reports", "__log")) else data


def report_of(port, identifier):
    """The one report whose title ends with (identifier), and all logins."""
    store = endpoint(port, "__reports")
    found = [r for r in store["reports"] if r["title"].endswith(f"({identifier})")]
    expect(len(found) == 1, f"reports for {identifier}: {found}")
    return found[0], store["logins"]


def pages_asked(port, page):
    return [entry for entry in endpoint(port, "__log") if entry["page"] == page]


def archive_file(work):
    path = os.path.join(work, "crash report.zip")
    data = os.urandom(70000) + TRICKY
    with open(path, "wb") as f:
        f.write(data)
    return path, data


def expect_attachment(port, report, name, data):
    expect(report["attachments"] == [{"name": name, "size": len(data),
                                      "sha256": hashlib.sha256(data).hexdigest()}],
           f"attachments: {report['attachments']}")
    fetched = endpoint(port, "__attachment?id=%d&name=%s" % (report["id"],
                                                           urllib.parse.quote(name)))
    expect(fetched == data, "attachment bytes differ")


def expect_tracker_runs(kind, port, changes):
    """After one new report and its update: result 1 for the closed report and 0 at the
    counter 9999, with no request that changes a report (changes(log entry)) either
    time; 3 for a wrong password; the preloaded reports untouched."""
    def changing():
        return len([e for e in endpoint(port, "__log") if changes(e)])

    before = changing()
    expect(send(kind, port, failure("BEEF")) == 1, "closed report not answered with 1")
    expect(send(kind, port, failure("CAFE")) == 0, "counter 9999 not answered with 0")
    expect(changing() == before, "something was sent for the closed report or at 9999")
    expect(report_of(port, "CAFE")[0]["title"] == "[v1.0 - 9999]: EAccessViolation (CAFE)"
           and report_of(port, "BEEF")[0]["status"] == "closed", "preloaded reports changed")
    expect(send(kind, port, failure("0A1B", password="wrong")) == 3, "wrong password not 3")


def check_mantis(work):
    archive, data = archive_file(work)
    with tracker_server("mantis", "--closed-title-contains", "BEEF",
                        "--counter-at", "9999") as server:
        port = server.port
        anonymous = TrackerClient(port)
        anonymous.set_page("view_all_bug_page.php", GET)
        expect(anonymous.execute() and anonymous.page_name == "login_page.php"
               and "reset_query_button" not in anonymous.body, "a page without the session")

        case = failure("0A1B", archive, category="R Team")
        expect(send("mantis", port, case) == 0, "new report not filed")
        report, _ = report_of(port, "0A1B")
        expect((report["title"], report["project"], report["category"], report["assignee"],
                report["description"], report["steps"], report["version"], report["status"],
                report["custom"], report["fields"].get("os"))
               == (case.title, "Demo", "R&D Team", "developer", case.message, case.steps,
                   "1.0", "open", {"DZ_custom": "hello & goodbye"}, "Linux"),
               f"new report: {report}")
        expect_attachment(port, report, "crash report.zip", data)
        expect([e["method"] for e in pages_asked(port, "set_project.php")] == ["POST"],
               "project not chosen once")

        expect(send("mantis", port, failure("0A1B", archive)) == 0, "update failed")
        report, _ = report_of(port, "0A1B")
        expect(report["title"] == "[v1.0 - 2]: EAccessViolation (0A1B)"
               and report["updates"] == 1, f"updated report: {report}")
        update = pages_asked(port, "bug_update.php")
        expect(len(update) == 1 and not update[0]["files"] and "file" not in update[0]["fields"]
               and update[0]["fields"][0] == "summary" and "DZ_custom" in update[0]["fields"]
               and update[0]["refresh"] == f"0; url=view.php?id={report['id']}",
               f"update request: {update}")
        expect_tracker_runs("mantis", port,
                            lambda e: e["page"] in ("bug_report.php", "bug_update.php"))

    with tracker_server("mantis", "--projects", "1", "--ignore-return") as server:
        expect(send("mantis", server.port, failure("0A1B"), "/mantis/") == 0,
               "one project: not filed")
        report, _ = report_of(server.port, "0A1B")
        expect(report["attachments"] == [] and report["project"] == "Demo",
               f"one project: {report}")
        log = endpoint(server.port, "__log")
        expect(not any(e["page"] == "set_project.php" for e in log)
               and all(e["path"].startswith("/mantis/") for e in log),
               f"one project: {[e['path'] for e in log]}")


def check_bugzilla(work):
    archive, data = archive_file(work)
    with tracker_server("bugzilla", "--closed-title-contains", "BEEF", "--counter-at", "9999",
                        "--version", "2.5") as server:
        port = server.port
        anonymous = TrackerClient(port)
        anonymous.set_page("buglist.cgi?content=x", GET)
        expect(anonymous.execute() and "Bugzilla_password" in anonymous.body
               and not anonymous.page_is("buglist.cgi", 'href="query.cgi?'),
               "a page without the session")
        case = failure("0A1B", archive, version="2.5")
        expect(send("bugzilla", port, case) == 0, "new bug not filed")
        report, logins = report_of(port, "0A1B")
        expect((report["title"], report["project"], report["category"], report["assignee"],
                report["description"], report["version"], report["custom"])
               == (case.title, "Demo", "General", "developer",
                   join_comment(case.message, case.steps), "2.5",
                   {"DZ_custom": "hello & goodbye"}), f"new bug: {report}")
        expect_attachment(port, report, "crash report.zip", data)
        expect(logins[-1]["ok"] and logins[-1]["user"] == USER, f"logins: {logins}")

        expect(send("bugzilla", port, failure("0C0D", version="9.9")) == 0, "second bug")
        expect(report_of(port, "0C0D")[0]["version"] == "unspecified", "unknown version kept")

        expect(send("bugzilla", port, failure("0A1B", archive, version="2.5")) == 0,
               "update failed")
        report, _ = report_of(port, "0A1B")
        expect(report["title"] == "[v2.5 - 2]: EAccessViolation (0A1B)"
               and report["updates"] == 1 and report["version"] == "2.5",
               f"updated bug: {report}")
        update = pages_asked(port, "process_bug.cgi")
        expect(len(update) == 1 and not update[0]["files"] and "DZ_custom" in update[0]["fields"],
               f"update request: {update}")
        expect(send("bugzilla", port, failure("0E0F", project="Nope")) == 4,
               "unknown product not 4")
        expect_tracker_runs("bugzilla", port, lambda e: e["page"] in (
            "post_bug.cgi", "attachment.cgi", "process_bug.cgi"))


def check_fogbugz(work):
    archive, data = archive_file(work)
    with tracker_server("fogbugz", "--closed-title-contains", "BEEF", "--counter-at", "9999",
                        "--category", "Crashes") as server:
        port = server.port
        anonymous = TrackerClient(port)
        anonymous.set_page("default.asp?pre=preSearch&searchFor=x", GET)
        expect(anonymous.execute() and "sPassword" in anonymous.body
               and not anonymous.page_is("default.asp", "searchFor="),
               "a page without the session")
        case = failure("0A1B", archive, category="Crashes", trial_id="TRIAL-42")
        expect(send("fogbugz", port, case) == 0, "new case not filed")
        report, logins = report_of(port, "0A1B")
        expect((report["title"], report["project"], report["category"], report["assignee"],
                report["description"], report["version"], report["custom"])
               == (case.title, "Demo", "Crashes", "developer",
                   join_comment(case.message, case.steps), "1.0",
                   {"DZ_custom": "hello & goodbye"}), f"new case: {report}")
        expect_attachment(port, report, "crash report.zip", data)
        expect(logins[-1]["trial_id"] == "TRIAL-42", f"logins: {logins}")

        expect(send("fogbugz", port, failure("0A1B", archive, category="Crashes")) == 0,
               "update failed")
        report, logins = report_of(port, "0A1B")
        expect(report["title"] == "[v1.0 - 2]: EAccessViolation (0A1B)"
               and report["updates"] == 1 and report["category"] == "Crashes",
               f"updated case: {report}")
        expect(logins[-1]["ok"] and logins[-1]["trial_id"] is None, f"logins: {logins}")
        submits = [e for e in pages_asked(port, "default.asp") if e["method"] == "POST"
                   and "preSubmitBug" in e["path"]]
        expect(len(submits) == 2 and submits[0]["files"] and not submits[1]["files"]
               and "DZ_custom" in submits[1]["fields"], f"submits: {submits}")
        expect_tracker_runs("fogbugz", port, lambda e: "preSubmitBug" in e["path"])


def check_usage(work):
    for script, args in (("smtp_server.py", []),
                         ("smtp_server.py", ["--mode", "starttls", "--store", work]),
                         ("dns_server.py", ["--mode", "mx"]),
                         ("dns_server.py", ["--mode", "bogus"]),
                         ("http_server.py", []),
                         ("http_server.py", ["--store", work, "--cert", "x.pem"]),
                         ("http_server.py", ["--store", work, "--user", "u"]),
                         ("http_server.py", ["--store", work, "--status", "99"]),
                         ("proxy_server.py", []),
                         ("proxy_server.py", ["--store", work, "--password", "p"]),
                         ("ftp_server.py", ["--root", work, "--user", "u"]),
                         ("ftp_server.py", ["--root", work, "--user", "anonymous",
                                            "--password", "p"]),
                         ("mantis_server.py", []),
                         ("bugzilla_server.py", ["--user", "u", "--password", "p",
                                                 "--project", "P", "--projects", "3"]),
                         ("fogbugz_server.py", ["--user", "u", "--password", "p",
                                                "--project", "P", "--counter-at", "x"])):
        result = subprocess.run([PYTHON, os.path.join(HERE, script), *args],
                                capture_output=True, text=True, timeout=15)
        expect(result.returncode == 2 and result.stderr.startswith("usage: ")
               and "error: " in result.stderr and not result.stdout,
               f"{script} {args}: exit {result.returncode}, stderr {result.stderr!r}")
    for args in ([], [work, "--bogus"]):
        result = subprocess.run(["/bin/sh", os.path.join(HERE, "make_cert.sh"), *args],
                                capture_output=True, text=True, timeout=15)
        expect(result.returncode == 2 and result.stderr.startswith("usage: "),
               f"make_cert.sh {args}: exit {result.returncode}")


CHECKS = [check_plain, check_auth, check_auth502, check_starttls, check_silent,
          check_dropdata, check_dns_mx, check_dns_garbage, check_dns_silent,
          check_http_upload, check_http_pages, check_https, check_proxy, check_ftp,
          check_mantis, check_bugzilla, check_fogbugz, check_usage]


def main():
    if len(sys.argv) > 1:
        print("usage: check_servers.py", file=sys.stderr)
        return 2
    failures = 0
    with tempfile.TemporaryDirectory(prefix="dz-servers-") as work:
        for check in CHECKS:
            started = time.monotonic()
            try:
                check(work)
                print(f"ok    {check.__name__} ({time.monotonic() - started:.1f} s)")
            except Exception as error:
                failures += 1
                detail = str(error) if isinstance(error, Failed) else traceback.format_exc()
                print(f"FAIL  {check.__name__}: {detail}")
            sys.stdout.flush()
    print("all servers behave" if failures == 0 else f"{failures} check(s) failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
