#!/usr/bin/python3
"""Starts every mode of smtp_server.py and dns_server.py once, and http_server.py,
proxy_server.py and ftp_server.py, talks to each with the standard library's clients
and plain sockets, and exits 0 only if all of them behave the way the mail delivery
and upload tests rely on.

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
import urllib.error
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
                                            "--password", "p"])):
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
          check_usage]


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
