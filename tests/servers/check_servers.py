#!/usr/bin/python3
"""Starts every mode of smtp_server.py and dns_server.py once, talks to each with
smtplib and plain sockets, and exits 0 only if all of them behave the way the mail
delivery tests rely on.

usage: check_servers.py
"""

import base64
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


def check_usage(work):
    for script, args in (("smtp_server.py", []),
                         ("smtp_server.py", ["--mode", "starttls", "--store", work]),
                         ("dns_server.py", ["--mode", "mx"]),
                         ("dns_server.py", ["--mode", "bogus"])):
        result = subprocess.run([PYTHON, os.path.join(HERE, script), *args],
                                capture_output=True, text=True, timeout=15)
        expect(result.returncode == 2 and result.stderr.startswith("usage: ")
               and "error: " in result.stderr and not result.stdout,
               f"{script} {args}: exit {result.returncode}, stderr {result.stderr!r}")
    result = subprocess.run(["/bin/sh", os.path.join(HERE, "make_cert.sh")],
                            capture_output=True, text=True, timeout=15)
    expect(result.returncode == 2 and result.stderr.startswith("usage: "),
           f"make_cert.sh without a folder: exit {result.returncode}")


CHECKS = [check_plain, check_auth, check_auth502, check_starttls, check_silent,
          check_dropdata, check_dns_mx, check_dns_garbage, check_dns_silent, check_usage]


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
