#!/usr/bin/python3
"""Local DNS peer for the MX lookup tests.

Answers on UDP 127.0.0.1 on a free port, prints "READY <port>" on stdout once it
answers, and runs until SIGTERM/SIGINT or for at most 120 seconds.

Modes:
  mx       dnsmasq (a child in the same process group, killed when this program
           stops) answers MX queries for DOMAIN with each --exchanger; an exchanger
           given by name also gets an A record 127.0.0.1. READY carries dnsmasq's port.
  garbage  answers every datagram with the next of a fixed cycle of malformed replies
           (--only NAME: always that one); each carries the query's id and the QR bit,
           so a client reads it as the answer to its question.
  silent   receives and never answers.
"""

import argparse
import ctypes
import grp
import os
import pwd
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import time

LIFETIME_SECONDS = 120
DNSMASQ = "/usr/sbin/dnsmasq"
MODES = ("mx", "garbage", "silent")
USAGE = ("dns_server.py --mode {mx,garbage,silent} --domain DOMAIN "
         "--exchanger HOST[,PREFERENCE] [--exchanger ...] [--only GARBAGE_NAME]")
TYPE_MX = 15
CLASS_IN = 1


class Stop(Exception):
    pass


def stop_on_signal(signum, frame):
    raise Stop()


def fail(message, code=1):
    print(f"dns_server.py: {message}", file=sys.stderr)
    sys.exit(code)


def is_host_name(name):
    if len(name) > 253:
        return False
    labels = name.rstrip(".").split(".")
    return all(re.fullmatch(r"[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?", label)
               for label in labels)


def encode_name(name):
    return b"".join(bytes([len(label)]) + label.encode("ascii")
                    for label in name.rstrip(".").split(".")) + b"\0"


def header(query_id, flags=0x8180, qd=0, an=0, ns=0, ar=0):
    return query_id + struct.pack(">HHHHH", flags, qd, an, ns, ar)


def mx_query(query_id, domain):
    return header(query_id, flags=0x0100, qd=1) + encode_name(domain) + \
        struct.pack(">HH", TYPE_MX, CLASS_IN)


# ---------------------------------------------------------------- garbage replies

def question_of(request):
    """The question section of a request (name, type, class), or an MX question for a
    made-up name when the request has none that can be read."""
    pos = 12
    while pos < len(request):
        length = request[pos]
        if length == 0:
            end = pos + 1 + 4
            if end <= len(request) and len(request) >= 12 and request[4:6] != b"\0\0":
                return request[12:end]
            break
        if length & 0xC0:
            break
        pos += 1 + length
    return encode_name("example.invalid") + struct.pack(">HH", TYPE_MX, CLASS_IN)


def rr_fixed(rdlength, rtype=TYPE_MX):
    return struct.pack(">HHIH", rtype, CLASS_IN, 300, rdlength)


def random_bytes(qid, question, rng):
    data = bytearray(rng.randbytes(rng.randint(0, 600)))
    if len(data) >= 2:
        data[0:2] = qid
    if len(data) >= 3:
        data[2] |= 0x80
    return bytes(data)


def answer_count_without_answers(qid, question, rng):
    return header(qid, an=5)


def name_pointing_to_itself(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    offset = len(start)
    exchange = encode_name("mail.example.invalid")
    return start + struct.pack(">H", 0xC000 | offset) + \
        rr_fixed(2 + len(exchange)) + struct.pack(">H", 10) + exchange


def pointer_past_the_end(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    # The exchange is a pointer to an offset far beyond the datagram.
    rdata = struct.pack(">H", 10) + struct.pack(">H", 0xC000 | 0x3FF0)
    return start + b"\xc0\x0c" + rr_fixed(len(rdata)) + rdata


def label_length_past_the_end(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    # The answer's owner name announces a 63-byte label and the datagram ends after 3.
    return start + b"\x3fabc"


def exchange_running_off_the_end(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    # RDLENGTH matches the bytes present, but the name's labels never end: "te" is
    # announced as 4 bytes and there is no terminating zero.
    rdata = struct.pack(">H", 10) + b"\x04mail\x07example\x04te"
    return start + b"\xc0\x0c" + rr_fixed(len(rdata)) + rdata


def one_byte(qid, question, rng):
    return qid[:1]


def header_only(qid, question, rng):
    return header(qid)


def labels_looping_through_a_pointer(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    fixed_at = len(start) + 2
    exchange_at = fixed_at + 10 + 2
    # "a" followed by a pointer back to itself: a name that never ends.
    exchange = b"\x01a" + struct.pack(">H", 0xC000 | exchange_at)
    rdata = struct.pack(">H", 10) + exchange
    return start + b"\xc0\x0c" + rr_fixed(len(rdata)) + rdata


def rdlength_past_the_end(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    return start + b"\xc0\x0c" + rr_fixed(0xFFFF) + struct.pack(">H", 10) + b"\x04mail\x00"


def name_longer_than_255(qid, question, rng):
    start = header(qid, qd=1, an=1) + question
    exchange = (b"\x3f" + b"x" * 63) * 5 + b"\0"
    rdata = struct.pack(">H", 10) + exchange
    return start + b"\xc0\x0c" + rr_fixed(len(rdata)) + rdata


def truncated_flag(qid, question, rng):
    # TC set and nothing in it; nothing listens on TCP here.
    return header(qid, flags=0x8380, qd=1) + question


GARBAGE = [
    random_bytes,
    answer_count_without_answers,
    name_pointing_to_itself,
    pointer_past_the_end,
    label_length_past_the_end,
    exchange_running_off_the_end,
    one_byte,
    header_only,
    labels_looping_through_a_pointer,
    rdlength_past_the_end,
    name_longer_than_255,
    truncated_flag,
]
GARBAGE_NAMES = [g.__name__ for g in GARBAGE]


def serve_udp(sock, answer, deadline):
    """Receives datagrams until `deadline`; `answer(request)` gives the reply or None."""
    count = 0
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            print(f"dns_server.py: stopping after {LIFETIME_SECONDS} s", file=sys.stderr)
            return
        ready, _, _ = select.select([sock], [], [], min(remaining, 1.0))
        if not ready:
            continue
        request, peer = sock.recvfrom(65535)
        count += 1
        reply = answer(request, count)
        if reply is not None:
            sock.sendto(reply, peer)


# ---------------------------------------------------------------- dnsmasq

def free_port():
    """A port free for both UDP and TCP on 127.0.0.1 (dnsmasq takes both)."""
    for _ in range(20):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        port = udp.getsockname()[1]
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            tcp.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            tcp.close()
            udp.close()
    fail("no free port on 127.0.0.1")


def die_with_parent():
    # dnsmasq gets SIGKILL should this program die without cleaning up.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def answers(port, domain, deadline):
    """True once an MX query to 127.0.0.1:port gets a reply, polling until deadline."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        while time.monotonic() < deadline:
            qid = os.urandom(2)
            sock.sendto(mx_query(qid, domain), ("127.0.0.1", port))
            ready, _, _ = select.select([sock], [], [], 0.1)
            if ready:
                reply = sock.recv(65535)
                if reply[:2] == qid:
                    return True
    return False


def stop_child(child):
    if child.poll() is not None:
        return
    child.terminate()
    try:
        child.wait(2)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def run_dnsmasq(args, deadline):
    if not os.access(DNSMASQ, os.X_OK):
        fail(f"{DNSMASQ} not found (package dnsmasq-base)")
    # Run as ourselves: as root dnsmasq would otherwise switch to nobody and group dip
    # (which also clears the parent-death signal); as anybody else it cannot switch and
    # ignores these.
    user = pwd.getpwuid(os.getuid()).pw_name
    group = grp.getgrgid(os.getgid()).gr_name
    for attempt in range(5):
        port = free_port()
        command = [DNSMASQ, "--keep-in-foreground", "--conf-file=/dev/null",
                   "--no-resolv", "--no-hosts", "--no-poll", "--pid-file=",
                   "--log-facility=-", "--log-queries", f"--user={user}", f"--group={group}",
                   "--listen-address=127.0.0.1", "--bind-interfaces", f"--port={port}"]
        for host, preference in args.exchanger:
            command.append(f"--mx-host={args.domain},{host},{preference}")
            if not re.fullmatch(r"[0-9.]+", host):
                command.append(f"--host-record={host},127.0.0.1")
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sys.stderr,
                                 stderr=sys.stderr, preexec_fn=die_with_parent)
        try:
            if answers(port, args.domain, min(deadline, time.monotonic() + 10)):
                break
            stop_child(child)
            # Exiting at once usually means another program took the port first.
            print(f"dns_server.py: dnsmasq on port {port} did not answer "
                  f"(exit status {child.returncode}); trying again", file=sys.stderr)
        except BaseException:
            stop_child(child)
            raise
    else:
        fail("dnsmasq did not start; see its messages above")
    try:
        sys.stdout.write(f"READY {port}\n")
        sys.stdout.flush()
        while time.monotonic() < deadline:
            try:
                child.wait(min(1.0, max(0.0, deadline - time.monotonic())))
                fail(f"dnsmasq exited unexpectedly with status {child.returncode}")
            except subprocess.TimeoutExpired:
                pass
        print(f"dns_server.py: stopping after {LIFETIME_SECONDS} s", file=sys.stderr)
    finally:
        stop_child(child)


# ---------------------------------------------------------------- main

def exchanger(text):
    host, _, preference = text.partition(",")
    if not is_host_name(host):
        raise argparse.ArgumentTypeError(f"not a host name: {host!r}")
    if preference and not (preference.isdigit() and int(preference) <= 65535):
        raise argparse.ArgumentTypeError(f"preference not 0..65535: {preference!r}")
    return host, int(preference or 10)


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="dns_server.py", usage=USAGE,
        description="Local DNS peer for the MX lookup tests; prints 'READY <port>' once "
                    "it answers on UDP 127.0.0.1 and stops on SIGTERM or after "
                    f"{LIFETIME_SECONDS} s.",
        epilog="garbage replies, in the order they are sent: " + ", ".join(GARBAGE_NAMES))
    parser.add_argument("--mode", required=True, choices=MODES)
    parser.add_argument("--domain", metavar="DOMAIN",
                        help="domain whose MX records are served (mode mx)")
    parser.add_argument("--exchanger", metavar="HOST[,PREFERENCE]", type=exchanger,
                        action="append", default=[],
                        help="mail exchanger of DOMAIN, preference 10 unless given; "
                             "repeat for several (mode mx)")
    parser.add_argument("--only", metavar="GARBAGE_NAME", choices=GARBAGE_NAMES,
                        help="mode garbage: always send this reply")
    args = parser.parse_args()
    if args.mode == "mx":
        if not args.domain or not args.exchanger:
            parser.error("mode mx needs --domain and --exchanger")
        if not is_host_name(args.domain):
            parser.error(f"not a domain name: {args.domain!r}")
    if args.only and args.mode != "garbage":
        parser.error("--only applies to mode garbage")
    return args


def main():
    args = parse_arguments()
    deadline = time.monotonic() + LIFETIME_SECONDS
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    try:
        if args.mode == "mx":
            run_dnsmasq(args, deadline)
            return 0
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        sys.stdout.write(f"READY {sock.getsockname()[1]}\n")
        sys.stdout.flush()
        if args.mode == "silent":
            serve_udp(sock, lambda request, count: None, deadline)
            return 0
        rng = random.Random(20240601)
        replies = [GARBAGE[GARBAGE_NAMES.index(args.only)]] if args.only else GARBAGE

        def answer(request, count):
            make = replies[(count - 1) % len(replies)]
            qid = (request[:2] + b"\0\0")[:2]
            reply = make(qid, question_of(request), rng)
            print(f"dns_server.py: request {count}: {make.__name__} ({len(reply)} bytes)",
                  file=sys.stderr)
            return reply

        serve_udp(sock, answer, deadline)
        return 0
    except Stop:
        return 0


if __name__ == "__main__":
    sys.exit(main())
