#!/usr/bin/python3
"""Local forwarding HTTP proxy for the upload tests.

Listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout, and serves until
SIGTERM/SIGINT or for at most 120 seconds. Threaded; every socket has a time-out (30 s
of silence ends a connection or a tunnel).

  <METHOD> http://host:port/path HTTP/1.1   (absolute URI)
      forwarded to host:port as "<METHOD> /path", with the client's headers except
      Proxy-Authorization, Expect and the hop-by-hop ones (Connection and those it
      names, Keep-Alive, Proxy-Connection, TE, Trailer, Transfer-Encoding, Upgrade),
      and the body (de-chunked, sent with Content-Length); the target's status, reason,
      headers (minus hop-by-hop ones) and body are relayed back with Content-Length.
      A target that cannot be reached: 502 "Bad Gateway". Not an http:// absolute URI:
      400 "Bad Request".
  CONNECT host:port HTTP/1.1
      connects to host:port, answers "200 Connection established" and relays bytes
      both ways until both sides have closed (or 30 s pass without any); a target that
      cannot be reached: 502.
With --user/--password, every request needs "Proxy-Authorization: Basic" with them;
otherwise: 407 "Proxy Authentication Required", 'Proxy-Authenticate: Basic
realm="test"', body "proxy authentication required\\n" (the connection stays open).

FOLDER/proxy.log gets one line per request, written before its answer goes out:
  <METHOD> <target as on the request line> credentials=<C> -> <status>
where C is right, wrong, missing (no Proxy-Authorization) or not-required (no --user).
"""

import argparse
import base64
import binascii
import http.client
import http.server
import os
import select
import signal
import socket
import sys
import threading
import traceback
import urllib.parse

from http_server import BadRequest, read_request_body  # request bodies are read as the web server reads them

LIFETIME_SECONDS = 120
IDLE_SECONDS = 30
USAGE = "proxy_server.py --store FOLDER [--user USER --password PASSWORD]"
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
              "proxy-connection", "te", "trailer", "trailers", "transfer-encoding",
              "upgrade"}


def log(text):
    sys.stderr.write(f"proxy_server.py: {text}\n")
    sys.stderr.flush()


def dropped_headers(headers):
    """Lower-cased names of the hop-by-hop headers of a message, with those its
    Connection header names."""
    names = set(HOP_BY_HOP)
    for value in headers.get_all("Connection") or []:
        names.update(token.strip().lower() for token in value.split(",") if token.strip())
    return names


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DZTestProxy/1.0"
    timeout = IDLE_SECONDS
    # Unbuffered: after CONNECT, nothing the client sent may be stuck in a read buffer.
    rbufsize = 0

    def log_message(self, format, *args):
        log(f"{self.client_address[0]}:{self.client_address[1]} {format % args}")

    def read_body(self):
        return read_request_body(self.rfile, self.headers)[0]

    def credentials(self):
        user = self.server.user
        if user is None:
            return "not-required"
        value = self.headers.get("Proxy-Authorization")
        if value is None:
            return "missing"
        scheme, _, token = value.strip().partition(" ")
        if scheme.lower() != "basic":
            return "wrong"
        try:
            decoded = base64.b64decode(token.strip(), validate=True)
        except (binascii.Error, ValueError):
            return "wrong"
        expected = f"{user}:{self.server.password}".encode("utf-8")
        return "right" if decoded == expected else "wrong"

    def note(self, credentials, status):
        self.server.note(f"{self.command} {self.path} credentials={credentials} -> {status}")

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, credentials):
        self.note(credentials, 407)
        self.answer(407, b"proxy authentication required\n",
                    [("Proxy-Authenticate", 'Basic realm="test"')])

    # -- absolute-URI requests

    def forward(self):
        try:
            body = self.read_body()
        except (BadRequest, OSError) as error:
            log(f"cannot read the request body: {error}")
            self.close_connection = True
            self.note(self.credentials(), 400)
            self.answer(400, f"bad request body: {error}\n".encode())
            return
        credentials = self.credentials()
        if credentials in ("missing", "wrong"):
            self.refuse(credentials)
            return
        target = urllib.parse.urlsplit(self.path)
        try:
            port = target.port or 80
        except ValueError:
            port = None
        if target.scheme.lower() != "http" or not target.hostname or port is None:
            self.note(credentials, 400)
            self.answer(400, b"this proxy forwards absolute http:// URIs only\n")
            return
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        dropped = dropped_headers(self.headers) | {"content-length", "expect"}
        headers = [(name, value) for name, value in self.headers.items()
                   if name.lower() not in dropped]
        had_body = ("Content-Length" in self.headers or "Transfer-Encoding" in self.headers)

        upstream = http.client.HTTPConnection(target.hostname, port, timeout=IDLE_SECONDS)
        try:
            upstream.putrequest(self.command, path, skip_host=True, skip_accept_encoding=True)
            if not any(name.lower() == "host" for name, _ in headers):
                upstream.putheader("Host", target.netloc)
            for name, value in headers:
                upstream.putheader(name, value)
            if had_body or body:
                upstream.putheader("Content-Length", str(len(body)))
            upstream.endheaders(body if body else None)
            response = upstream.getresponse()
            data = response.read()
        except (OSError, http.client.HTTPException) as error:
            log(f"{self.command} {self.path}: target failed: {error!r}")
            self.note(credentials, 502)
            self.answer(502, f"cannot reach {target.netloc}: {error}\n".encode())
            return
        finally:
            upstream.close()

        self.note(credentials, response.status)
        self.log_request(response.status)
        self.send_response_only(response.status, response.reason)
        dropped = dropped_headers(response.msg) | {"content-length"}
        for name, value in response.getheaders():
            if name.lower() not in dropped:
                self.send_header(name, value)
        if self.command == "HEAD":
            length = response.getheader("Content-Length")
            if length is not None:
                self.send_header("Content-Length", length)
            data = b""
        elif response.status not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data and response.status not in (204, 304):
            self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = forward

    # -- tunnels

    def do_CONNECT(self):
        credentials = self.credentials()
        if credentials in ("missing", "wrong"):
            self.refuse(credentials)
            return
        host, colon, port = self.path.rpartition(":")
        host = host.strip("[]")
        if not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
            self.note(credentials, 400)
            self.close_connection = True
            self.answer(400, b"CONNECT needs host:port\n")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=IDLE_SECONDS)
        except OSError as error:
            self.note(credentials, 502)
            self.close_connection = True
            self.answer(502, f"cannot reach {self.path}: {error}\n".encode())
            return
        self.close_connection = True
        with upstream:
            self.note(credentials, 200)
            self.log_request(200)
            self.send_response_only(200, "Connection established")
            self.end_headers()
            relay(self.connection, upstream)


def relay(a, b):
    """Copies bytes both ways until both directions have ended (an end of data is passed
    on as a half-close) or nothing moves for IDLE_SECONDS."""
    other = {a: b, b: a}
    reading = [a, b]
    while reading:
        ready, _, _ = select.select(reading, [], [], IDLE_SECONDS)
        if not ready:
            return
        for sock in ready:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if data:
                try:
                    other[sock].sendall(data)
                except OSError:
                    return
            else:
                reading.remove(sock)
                try:
                    other[sock].shutdown(socket.SHUT_WR)
                except OSError:
                    pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, user, password):
        self.user = user
        self.password = password
        self.log_lock = threading.Lock()
        self.log_file = open(os.path.join(folder, "proxy.log"), "a", encoding="utf-8",
                             buffering=1)
        super().__init__(("127.0.0.1", 0), Handler)

    def note(self, line):
        with self.log_lock:
            self.log_file.write(line + "\n")

    def handle_error(self, request, client_address):
        _, error, _ = sys.exc_info()
        if isinstance(error, OSError):
            log(f"{client_address[0]}:{client_address[1]} connection error: {error!r}")
        else:
            log(f"{client_address[0]}:{client_address[1]} failed:\n"
                + traceback.format_exc())


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="proxy_server.py", usage=USAGE,
        description="Local forwarding HTTP proxy for the upload tests; prints "
                    "'READY <port>' once listening on 127.0.0.1 and stops on SIGTERM or "
                    f"after {LIFETIME_SECONDS} s.")
    parser.add_argument("--store", required=True, metavar="FOLDER",
                        help="where proxy.log is written")
    parser.add_argument("--user", metavar="USER", help="required proxy user")
    parser.add_argument("--password", metavar="PASSWORD", help="its password")
    args = parser.parse_args()
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    if args.user is not None and (not args.user or ":" in args.user):
        parser.error(f"not a usable user name: {args.user!r}")
    try:
        os.makedirs(args.store, exist_ok=True)
    except OSError as error:
        parser.error(f"cannot create store folder {args.store!r}: {error.strerror}")
    if not os.access(args.store, os.W_OK):
        parser.error(f"store folder {args.store!r} is not writable")
    return args


def main():
    args = parse_arguments()
    # The signals stay blocked in every thread (threads inherit the mask) and are taken
    # by the main thread alone, with sigtimedwait: no handler runs inside the server.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    try:
        server = Server(args.store, args.user, args.password)
    except OSError as error:
        log(str(error))
        return 1
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                     daemon=True).start()
    log(f"listening on 127.0.0.1:{port}"
        + (f", credentials required for {args.user!r}" if args.user else ""))
    sys.stdout.write(f"READY {port}\n")
    sys.stdout.flush()
    if signal.sigtimedwait({signal.SIGTERM, signal.SIGINT}, LIFETIME_SECONDS) is None:
        log(f"stopping after {LIFETIME_SECONDS} s")
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
