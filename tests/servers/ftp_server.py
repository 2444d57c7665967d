#!/usr/bin/python3
"""Local FTP peer for the upload tests, on pyftpdlib (Debian's python3-pyftpdlib).

Listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout, and serves until
SIGTERM/SIGINT or for at most 120 seconds.

One user, USER with PASSWORD, whose home is FOLDER (created if missing) with every
permission (elradfmwMT: CWD, LIST, RETR, APPE, DELE, RNFR/RNTO, MKD, STOR, SITE CHMOD,
MFMT). Anonymous logins are refused like any other unknown user: 530, answered without
pyftpdlib's usual 3 s delay. Passive data connections (PASV, EPSV) listen on 127.0.0.1
on ports the system picks; active mode (PORT, EPRT) works too. Control and data
connections idle for 30 s are closed.

The whole dialogue goes to stderr ("<-" lines received, "->" replies sent, PASS
masked), with logins and finished transfers.
"""

import argparse
import logging
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

LIFETIME_SECONDS = 120
IDLE_SECONDS = 30
USAGE = "ftp_server.py --root FOLDER --user USER --password PASSWORD"


# Set by SIGTERM/SIGINT and looked at between polls: an exception raised from the handler
# could land inside one of pyftpdlib's callbacks, which catch and log what they meet.
stopping = []


def stop_on_signal(signum, frame):
    stopping.append(signum)


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="ftp_server.py", usage=USAGE,
        description="Local FTP peer for the upload tests; prints 'READY <port>' once "
                    "listening on 127.0.0.1 and stops on SIGTERM or after "
                    f"{LIFETIME_SECONDS} s.")
    parser.add_argument("--root", required=True, metavar="FOLDER",
                        help="the user's home, where uploads land")
    parser.add_argument("--user", required=True, metavar="USER")
    parser.add_argument("--password", required=True, metavar="PASSWORD")
    args = parser.parse_args()
    if not args.user or args.user.lower() in ("anonymous", "ftp"):
        parser.error(f"not a usable user name: {args.user!r}")
    if not args.password:
        parser.error("the password must not be empty")
    try:
        os.makedirs(args.root, exist_ok=True)
    except OSError as error:
        parser.error(f"cannot create root folder {args.root!r}: {error.strerror}")
    if not os.access(args.root, os.W_OK):
        parser.error(f"root folder {args.root!r} is not writable")
    return args


def main():
    args = parse_arguments()
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                        format="ftp_server.py: %(message)s")
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.realpath(args.root),
                        perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    class DataHandler(DTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.timeout = IDLE_SECONDS
    Handler.banner = "DZ test FTP ready."
    DataHandler.timeout = IDLE_SECONDS
    Handler.dtp_handler = DataHandler

    deadline = time.monotonic() + LIFETIME_SECONDS
    server = None
    try:
        try:
            server = FTPServer(("127.0.0.1", 0), Handler)
        except OSError as error:
            print(f"ftp_server.py: {error}", file=sys.stderr)
            return 1
        port = server.socket.getsockname()[1]
        print(f"ftp_server.py: listening on 127.0.0.1:{port}, root "
              f"{os.path.realpath(args.root)}", file=sys.stderr)
        sys.stdout.write(f"READY {port}\n")
        sys.stdout.flush()
        # One poll at a time (at most 0.2 s), so a signal or the deadline is seen soon;
        # the loop also runs pyftpdlib's scheduled calls (time-outs, the 530 replies).
        while not stopping and time.monotonic() < deadline:
            server.ioloop.loop(0.2, blocking=False)
        if not stopping:
            print(f"ftp_server.py: stopping after {LIFETIME_SECONDS} s", file=sys.stderr)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if server is not None:
            server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
