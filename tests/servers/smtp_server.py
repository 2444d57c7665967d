#!/usr/bin/python3
"""Local SMTP peer for the mail delivery tests.

Listens on 127.0.0.1 on a free port, prints "READY <port>" on stdout, and serves until
SIGTERM/SIGINT or for at most 120 seconds, so a forgotten server never lingers.

Modes:
  plain     HELO/EHLO, RSET, MAIL, RCPT, DATA, no authentication.
  auth      offers AUTH LOGIN and requires it (user "reporter", password "s3cret");
            wrong credentials get 535.
  auth502   offers AUTH LOGIN but answers it with "502 5.5.1 not implemented"; the lines
            a client sends after it anyway (base64 user and password) get 502 as well,
            and MAIL/RCPT/DATA then work without authentication.
  starttls  offers STARTTLS (--cert/--key) and, only once TLS is up, AUTH LOGIN, which
            it requires (same credentials as auth).
  silent    sends the 220 greeting, then never answers (the connection stays open).
  dropdata  normal up to DATA's 354, then closes the connection after the first chunk of
            message data, without a reply.

Every message received is written to FOLDER as msg-<n>.eml (the message bytes exactly as
received, after un-dot-stuffing) and msg-<n>.json ({"mail_from", "rcpt_tos", "session",
"mail_options", "tls", "user"}); n counts messages from 1, "session" is the number of
the connection that sent it. The .eml is complete before the .json appears, and both
exist before the client sees the 250 reply.

FOLDER/dialogue.log gets one line per event, "<session> <who>: <text>":
  C: a line received (the password line reads "<password>"; message data is summed up
     as "<message data: N bytes>", N counted as sent, before un-dot-stuffing, followed
     by the terminating ".")
  S: a reply line sent (each line of a multi-line reply on its own)
  *: connected / TLS established / closed and the like
Session 0 is the server itself ("0 *: listening on 127.0.0.1:<port>, mode <mode>").
"""

import argparse
import asyncio
import base64
import binascii
import json
import logging
import os
import re
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

LIFETIME_SECONDS = 120
USER = b"reporter"
PASSWORD = b"s3cret"
MODES = ("plain", "auth", "auth502", "starttls", "silent", "dropdata")
USAGE = ("smtp_server.py --mode {" + ",".join(MODES) + "} --store FOLDER "
         "[--cert CERT --key KEY]")


def printable(data):
    return data.rstrip(b"\r\n").decode("ascii", "backslashreplace")


class Recorder:
    """Owns FOLDER: numbers the sessions, keeps dialogue.log and stores the messages."""

    def __init__(self, folder):
        self.folder = folder
        self.sessions = 0
        # A folder used before keeps its messages: numbering goes on after them.
        self.messages = max((int(m.group(1)) for m in
                             (re.fullmatch(r"msg-(\d+)\.json", name)
                              for name in os.listdir(folder)) if m), default=0)
        self.log = open(os.path.join(folder, "dialogue.log"), "a",
                        encoding="utf-8", buffering=1)

    def new_session(self):
        self.sessions += 1
        return self.sessions

    def line(self, session, who, text):
        self.log.write(f"{session} {who}: {text}\n")

    def _write(self, name, data):
        # Written aside and renamed, so a reader never sees half a file.
        path = os.path.join(self.folder, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)

    def store(self, session, envelope, tls, user):
        self.messages += 1
        n = self.messages
        content = envelope.original_content
        if content is None:
            content = envelope.content or b""
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        self._write(f"msg-{n}.eml", content)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "session": session,
            "mail_options": list(envelope.mail_options),
            "tls": tls,
            "user": user,
        }
        self._write(f"msg-{n}.json", json.dumps(meta, indent=1).encode("utf-8"))
        return n


class StoringHandler:
    def __init__(self, recorder):
        self.recorder = recorder

    async def handle_DATA(self, server, session, envelope):
        login = session.login_data
        user = login.decode("utf-8", "replace") if isinstance(login, bytes) else None
        n = self.recorder.store(server.number, envelope,
                                server._tls_protocol is not None, user)
        return f"250 2.0.0 OK stored as msg-{n}"

    async def handle_exception(self, error):
        # aiosmtpd would log a traceback; a failed TLS handshake (a client refusing
        # the certificate) is an expected outcome here, and dialogue.log has it.
        cause = error.__cause__ or error
        print(f"smtp_server.py: session error: {cause!r}", file=sys.stderr)
        return f"500 Error: ({cause.__class__.__name__}) {cause}"


def check_credentials(server, session, envelope, mechanism, auth_data):
    if (isinstance(auth_data, LoginPassword)
            and auth_data.login == USER and auth_data.password == PASSWORD):
        return AuthResult(success=True, auth_data=auth_data)
    # handled=False lets aiosmtpd send its 535.
    return AuthResult(success=False, handled=False)


class CommandTable(dict):
    """aiosmtpd's verb -> method table, answering verbs it does not know through
    `unknown` instead of its own reply (which also hangs up after five of them)."""

    def __init__(self, table, unknown):
        super().__init__(table)
        self.unknown = unknown

    def get(self, key, default=None):
        return super().get(key) or self.unknown


class TestSMTP(SMTP):
    def __init__(self, handler, recorder, mode, **kwargs):
        super().__init__(handler, **kwargs)
        self.recorder = recorder
        self.mode = mode
        self.number = recorder.new_session()
        self._in_data = False
        self._data_bytes = 0
        # Counts down the lines received; the one reaching 0 is a password.
        self._password_in = 0
        self._smtp_methods = CommandTable(self._smtp_methods, self._unknown_command)

    def _note(self, who, text):
        self.recorder.line(self.number, who, text)

    # Every line received passes through the reader's readuntil(): command lines,
    # AUTH responses (readline() calls it) and message data.
    def _client_connected_cb(self, reader, writer):
        super()._client_connected_cb(reader, writer)
        original = reader.readuntil

        async def readuntil(separator=b"\n"):
            line = await original(separator)
            self._heard(line)
            return line

        reader.readuntil = readuntil

    def _heard(self, line):
        if self._in_data:
            if line == b".\r\n":
                self._note("C", f"<message data: {self._data_bytes} bytes>")
                self._note("C", ".")
                self._in_data = False
            else:
                self._data_bytes += len(line)
            return
        text = printable(line)
        if self._password_in:
            self._password_in -= 1
            if self._password_in == 0:
                text = "<password>"
        elif text.upper().startswith("AUTH PLAIN "):
            text = "AUTH PLAIN <credentials>"
        self._note("C", text)

    async def push(self, status):
        text = status.decode("utf-8", "backslashreplace") if isinstance(status, bytes) else status
        self._note("S", text)
        if text.startswith("354"):
            self._in_data = True
            self._data_bytes = 0
        elif text.startswith("334 "):
            try:
                challenge = base64.b64decode(text[4:], validate=True)
            except binascii.Error:
                challenge = b""
            if challenge != self.AuthLoginUsernameChallenge.encode():
                self._password_in = 1
        await super().push(status)

    async def _handle_client(self):
        peer = self.session.peer
        self._note("*", f"connected from {peer[0]}:{peer[1]}")
        try:
            if self.mode == "silent":
                await self.push(f"220 {self.hostname} {self.__ident__}")
                while self.transport is not None:
                    await self._reader.readuntil()
            else:
                await super()._handle_client()
        except asyncio.IncompleteReadError:
            pass
        finally:
            self._note("*", "closed")

    async def _unknown_command(self, arg):
        if self.mode == "auth502":
            await self.push("502 5.5.1 not implemented")
        else:
            await self.push("500 5.5.2 Error: command not recognized")

    async def smtp_AUTH(self, arg):
        if self.mode != "auth502":
            return await super().smtp_AUTH(arg)
        words = (arg or "").split()
        mechanism = words[0].upper() if words else ""
        if mechanism == "LOGIN":
            # Without an initial response the user line comes first, then the password.
            self._password_in = 2 if len(words) == 1 else 1
        elif len(words) == 1:
            self._password_in = 1
        await self.push("502 5.5.1 not implemented")

    async def smtp_STARTTLS(self, arg):
        try:
            await super().smtp_STARTTLS(arg)
        except Exception as error:
            cause = error.__cause__ or error
            self._note("*", f"TLS handshake failed: {cause!r}")
            raise
        if self._tls_protocol is not None:
            version = self.transport.get_extra_info("ssl_object").version()
            self._note("*", f"TLS established ({version})")

    async def smtp_DATA(self, arg):
        if self.mode != "dropdata":
            return await super().smtp_DATA(arg)
        if await self.check_helo_needed():
            return
        if not self.envelope.rcpt_tos:
            await self.push("503 Error: need RCPT command")
            return
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        self._in_data = False
        chunk = await self._reader.read(65536)
        self._note("C", f"<first chunk of message data: {len(chunk)} bytes>")
        self._note("*", "dropping the connection without a reply")
        self.transport.close()
        self._handler_coroutine.cancel()


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="smtp_server.py", usage=USAGE,
        description="Local SMTP peer for the mail delivery tests; prints 'READY <port>' "
                    "once listening on 127.0.0.1 and stops on SIGTERM or after "
                    f"{LIFETIME_SECONDS} s.")
    parser.add_argument("--mode", required=True, choices=MODES)
    parser.add_argument("--store", required=True, metavar="FOLDER",
                        help="where messages and dialogue.log are written")
    parser.add_argument("--cert", metavar="CERT", help="server certificate (starttls)")
    parser.add_argument("--key", metavar="KEY", help="its private key (starttls)")
    args = parser.parse_args()
    if args.mode == "starttls":
        if not args.cert or not args.key:
            parser.error("mode starttls needs --cert and --key")
    elif args.cert or args.key:
        parser.error(f"--cert/--key only apply to mode starttls, not {args.mode}")
    try:
        os.makedirs(args.store, exist_ok=True)
    except OSError as error:
        parser.error(f"cannot create store folder {args.store!r}: {error.strerror}")
    if not os.access(args.store, os.W_OK):
        parser.error(f"store folder {args.store!r} is not writable")
    return args


def server_options(mode, tls_context):
    options = dict(hostname="localhost", ident="DZ test SMTP",
                   timeout=LIFETIME_SECONDS, authenticator=check_credentials,
                   auth_exclude_mechanism=["PLAIN"])
    if mode == "auth":
        options.update(auth_required=True, auth_require_tls=False)
    elif mode == "auth502":
        options.update(auth_require_tls=False)
    elif mode == "starttls":
        options.update(tls_context=tls_context, require_starttls=True,
                       auth_required=True, auth_require_tls=True)
    # plain, silent, dropdata: without TLS and with auth_require_tls left on, aiosmtpd
    # neither offers nor accepts AUTH.
    return options


async def serve(args, recorder, tls_context):
    loop = asyncio.get_running_loop()
    handler = StoringHandler(recorder)
    options = server_options(args.mode, tls_context)

    def connection():
        return TestSMTP(handler, recorder, args.mode, loop=loop, **options)

    server = await loop.create_server(connection, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    recorder.line(0, "*", f"listening on 127.0.0.1:{port}, mode {args.mode}")
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    sys.stdout.write(f"READY {port}\n")
    sys.stdout.flush()
    try:
        await asyncio.wait_for(stop.wait(), LIFETIME_SECONDS)
    except asyncio.TimeoutError:
        print(f"smtp_server.py: stopping after {LIFETIME_SECONDS} s", file=sys.stderr)
    server.close()


def main():
    args = parse_arguments()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr,
                        format="smtp_server.py: %(name)s: %(message)s")
    # aiosmtpd warns on every connection that auth mode requires AUTH without TLS:
    # that is the point of the mode.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")

    tls_context = None
    if args.mode == "starttls":
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            tls_context.load_cert_chain(args.cert, args.key)
        except (OSError, ssl.SSLError) as error:
            print(f"smtp_server.py: cannot load certificate {args.cert!r} with key "
                  f"{args.key!r}: {error}", file=sys.stderr)
            return 1
    recorder = Recorder(args.store)
    try:
        asyncio.run(serve(args, recorder, tls_context))
    except OSError as error:
        print(f"smtp_server.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
