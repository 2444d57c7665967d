"""A failure that reaches its user without a dialog.

--console: dzcrash --console prints the header text and the report on standard error,
in the terminal's character set, and nothing on standard output.
--cgi: dzcrash run as a CGI program by a real web server on loopback (busybox httpd)
answers the browser with HTTP 500 and the HTML error page: the failure's message escaped
(a <script> in it stays text), the identifier comment at its end; a program that had
begun its response gets the page after what it wrote, with no second header block.

usage: error_output_e2e.py DZCRASH --console|--cgi   (exit 0 when all went as said)
"""
import contextlib
import http.client
import os
import re
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

HEADER = "An error has occurred during program execution.\nPlease read the following information for further details.\n\n"
MESSAGE = 'falha <script>alert("x")</script> & fim'
ESCAPED = "falha &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; fim"
IDENTIFIER = re.compile(r"<!-- DidaziZez ID: [0-9A-F]{8} -->$")


def environment(folder, **extra):
    env = dict(os.environ, DZCRASH_LOG=os.path.join(folder, "log.dzl"), TMPDIR=folder, XDG_CONFIG_HOME=folder,
               QT_QPA_PLATFORM="offscreen", **extra)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "REQUEST_METHOD", "DZCRASH_DIALOG", "DZCRASH_DELIVERY"):
        env.pop(name, None)
    return env


def console(dzcrash, folder):
    failures = []
    cases = [  # locale, the message as the terminal must show it
        ("pt_BR.UTF-8", "falha de propósito".encode("utf-8")),
        ("C", b"falha de prop?sito"),
    ]
    for locale, shown in cases:
        for mode in ("throw", "null-write"):
            run = subprocess.run([dzcrash, mode, "--console"], env=environment(folder, LC_ALL=locale),
                                 capture_output=True, timeout=60)
            err = run.stderr
            name = f"{mode} in {locale}"
            if not err.startswith(HEADER.encode()):
                failures.append(f"{name}: standard error does not start with the header text:\n{err[:300]!r}")
            if b"Call Stack Information" not in err or b"\r" in err.split(b"DZREPORT BEGIN")[0]:
                failures.append(f"{name}: no report with Linux line ends before the test's copy")
            if run.stdout:
                failures.append(f"{name}: the report went to standard output: {run.stdout[:200]!r}")
            if mode == "throw" and shown not in err.split(b"DZREPORT BEGIN")[0]:
                failures.append(f"{name}: the message is not shown as {shown!r}")
            if locale == "C" and any(b > 127 for b in err.split(b"DZREPORT BEGIN")[0]):
                failures.append(f"{name}: bytes outside ASCII in the C locale")
    # Without --console and without a dialog: nothing is printed in the report's place.
    run = subprocess.run([dzcrash, "throw"], env=environment(folder), capture_output=True, timeout=60)
    if run.stderr.startswith(HEADER.encode()):
        failures.append("without --console the console text was printed")
    return failures


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def web_server(root):
    port = free_port()
    process = subprocess.Popen(["busybox", "httpd", "-f", "-p", f"127.0.0.1:{port}", "-h", root],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        for _ in range(100):
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
                break
            time.sleep(0.05)
        yield port
    finally:
        process.terminate()
        process.wait(timeout=10)


def cgi_program(root, name, dzcrash, mode, folder, **env):
    """A CGI script that runs dzcrash with `env`; its standard error goes to a file."""
    lines = ["#!/bin/sh"] + [f"export {k}={shlex.quote(v)}" for k, v in env.items()]
    lines += [f"export DZCRASH_LOG={shlex.quote(os.path.join(folder, name + '.dzl'))}",
              f"export TMPDIR={shlex.quote(folder)} XDG_CONFIG_HOME={shlex.quote(folder)}",
              "unset DISPLAY WAYLAND_DISPLAY DZCRASH_DIALOG DZCRASH_DELIVERY",
              f"exec {shlex.quote(dzcrash)} {mode} 2>>{shlex.quote(os.path.join(folder, name + '.err'))}"]
    path = os.path.join(root, "cgi-bin", name)
    with open(path, "w") as script:
        script.write("\n".join(lines) + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return "/cgi-bin/" + name


def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def cgi(dzcrash, folder):
    if not shutil.which("busybox"):
        return ["busybox is missing (scripts/install-deps.sh installs it)"]
    failures = []
    root = os.path.join(folder, "www")
    os.makedirs(os.path.join(root, "cgi-bin"))
    with web_server(root) as port:
        for mode in ("throw", "null-write"):
            path = cgi_program(root, mode, dzcrash, mode, folder, DZCRASH_MESSAGE=MESSAGE)
            status, headers, body = fetch(port, path)
            name = f"CGI {mode}"
            if status != 500:
                failures.append(f"{name}: status {status}, not 500")
            if not headers.get("Content-Type", "").startswith("text/html"):
                failures.append(f"{name}: content type {headers.get('Content-Type')!r}")
            if headers.get("Content-Length") != str(len(body.encode("utf-8"))):
                failures.append(f"{name}: length {headers.get('Content-Length')} for a body of {len(body)} bytes")
            if not IDENTIFIER.search(body) or "<title>Error occurred</title>" not in body:
                failures.append(f"{name}: no error page with its title and identifier comment:\n{body[-300:]}")
            if "An error has occurred during program execution.<br>" not in body:
                failures.append(f"{name}: the header text is missing")
            if mode == "throw" and (ESCAPED not in body or "<script>" in body):
                failures.append(f"{name}: the message is not escaped:\n{body}")
        # A response begun: the page follows what the program wrote.
        begun = "Content-Type: text/html\r\n\r\n<html><p>metade</p>"
        path = cgi_program(root, "begun", dzcrash, "throw", folder, DZCRASH_MESSAGE=MESSAGE, DZCRASH_PAGE=begun)
        status, headers, body = fetch(port, path)
        if not body.startswith("<html><p>metade</p><title>") or "Status:" in body or "Content-Length:" in body:
            failures.append(f"begun response: the page does not follow the program's output:\n{body[:300]}")
        if ESCAPED not in body or not IDENTIFIER.search(body):
            failures.append("begun response: no escaped error page")
    return failures


def main(argv):
    if len(argv) != 3 or argv[2] not in ("--console", "--cgi") or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        dzcrash = os.path.abspath(argv[1])
        failures = console(dzcrash, folder) if argv[2] == "--console" else cgi(dzcrash, folder)
    for failure in failures:
        print(failure)
    if not failures:
        print("console report as expected" if argv[2] == "--console" else "CGI error pages as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
