#!/usr/bin/python3
"""Local peers that never let a client finish, for the tests that a delivery is bounded.

Listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout, and serves every
connection in a thread of its own until SIGTERM/SIGINT or for at most 120 seconds, so a
forgotten peer never lingers.

Modes:
  smtp-greeting  a greeting that never ends: a "220-" line every 0.9 s, never the
                 final "220 " line (each pause is shorter than a reply's one second
                 of silence).
  smtp-flood     a greeting of "220-" lines of 65 KB each, without pause and never
                 the final line: a client that keeps the whole reply grows without end.
  http-endless   reads the request (its headers and a body of Content-Length bytes),
                 then answers 200 with a chunked body that never ends: a chunk of
                 --chunk bytes (default 65536) every --pause seconds (default 0.05).
  tls-stall      reads what the client sends (a TLS handshake's hello) and never answers:
                 the handshake never finishes.

An FTP server's greeting is a "220" reply too: smtp-greeting is also an FTP server whose
greeting never ends.
"""

import argparse
import signal
import socket
import sys
import threading
import time

LIFETIME_SECONDS = 120
MODES = ("smtp-greeting", "smtp-flood", "http-endless", "tls-stall")


def smtp_greeting(connection, _options):
    while True:
        connection.sendall(b"220-still greeting you\r\n")
        time.sleep(0.9)


def smtp_flood(connection, _options):
    line = b"220-" + b"x" * (65 * 1024) + b"\r\n"
    while True:
        connection.sendall(line)


def read_request(connection):
    """Reads the headers and a body of Content-Length bytes; whatever else comes is left."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return
        data += piece
        if len(data) > 1 << 20:
            return
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(body) < length:
        piece = connection.recv(65536)
        if not piece:
            return
        body += piece


def http_endless(connection, options):
    read_request(connection)
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n")
    chunk = b"%x\r\n" % options.chunk + b"<p>" * (options.chunk // 3) + b"<" * (options.chunk % 3) + b"\r\n"
    while True:
        connection.sendall(chunk)
        time.sleep(options.pause)


def tls_stall(connection, _options):
    while connection.recv(4096):
        pass


def serve(connection, handler, options):
    with connection:
        try:
            handler(connection, options)
        except OSError:
            pass  # the client went away: that is what a bounded client does


def main():
    parser = argparse.ArgumentParser(description="peers that never let a client finish")
    parser.add_argument("--mode", choices=MODES, required=True)
    parser.add_argument("--chunk", type=int, default=65536)
    parser.add_argument("--pause", type=float, default=0.05)
    options = parser.parse_args()
    handler = {"smtp-greeting": smtp_greeting, "smtp-flood": smtp_flood, "http-endless": http_endless,
               "tls-stall": tls_stall}[options.mode]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sys.exit(0))
    signal.signal(signal.SIGALRM, lambda *_: sys.exit(0))
    signal.alarm(LIFETIME_SECONDS)
    print(f"READY {listener.getsockname()[1]}", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, handler, options), daemon=True).start()


if __name__ == "__main__":
    main()
