"""Peers that never let a delivery finish (tests/servers/hostile_peers.py) hold no failing
program past its limits and do not make it grow:

  smtp-greeting  a mail server whose greeting never ends: dzcrash throw ends within its
                 delivery limit (DeliverySeconds, 3 s here) plus a few seconds
  smtp-flood     one sending 65 KB greeting lines without pause: the same, and its peak
                 memory stays within a few MB of a delivery that fails at once
  http-endless   a web server whose chunked answer never ends: the same for an upload
  mantis-flood   the same server as a tracker sending fast, with a long delivery limit: the
                 answer's cap (BodyBytes, 1 MB here) ends the delivery, memory bounded
  ftp-greeting   an FTP server whose greeting never ends: the same for an FTP upload
  https-stall    a web server that never answers the TLS handshake: the same for an HTTPS upload
  both-endless   a mail server whose greeting never ends and a web server whose answer never
                 ends, both chosen: the delivery limit (10 s here) bounds the two together, so
                 dzcrash throw ends well before two limits have passed
  dns-silent     a name server that never answers (resolv.conf set to wait minutes), for a
                 mail server, then a web server, named by host name: the delivery limit
                 bounds the name lookups too. Runs in a network and mount namespace of its own
                 (unshare), where the silent name server holds port 53 and a resolv.conf of
                 the test's is mounted over the system's
  queue-exit     a report queued by an earlier run and a server that holds the queued
                 delivery at the next start: dzcrash idle still ends a short bound after
                 its main returns (QueueExitSeconds)
  queue-failure  the same, and a failure meanwhile: its report is made at once, while
                 the queued delivery still waits for the server

usage: hostile_peers_e2e.py DZCRASH --case CASE   (exit 0 when all went as said)
"""
import argparse
import collections
import contextlib
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers")
DELIVERY_SECONDS = 3
SLACK_SECONDS = 10        # start-up, the report and a loaded machine
MEMORY_SLACK_KB = 40 * 1024
BOTH_DELIVERY_SECONDS = 10
BOTH_SLACK_SECONDS = 8    # under the second limit: a delivery bounded per channel takes 20 s

# A crash delivered to hostile peers: each peer's hostile_peers.py arguments, the delivery
# (formatted with the peers' ports), the scheme of the baseline a memory check compares
# with (or None: memory not checked), the bound on the run and dzcrash's settings.
PeerCase = collections.namedtuple("PeerCase", "peers delivery scheme bound settings")
PEER_CASES = {
    "smtp-greeting": PeerCase([["smtp-greeting"]], "smtp:127.0.0.1:{0}", None, DELIVERY_SECONDS + SLACK_SECONDS, {}),
    "smtp-flood": PeerCase([["smtp-flood"]], "smtp:127.0.0.1:{0}", "smtp", DELIVERY_SECONDS + SLACK_SECONDS, {}),
    "http-endless": PeerCase([["http-endless"]], "http://127.0.0.1:{0}/upload", "http", DELIVERY_SECONDS + SLACK_SECONDS,
                             {}),
    # A long delivery limit: only the cap on the answer can end it in time.
    "mantis-flood": PeerCase([["http-endless", "--chunk", "262144", "--pause", "0.01"]], "mantis://dev:pw@127.0.0.1:{0}/",
                             "mantis", DELIVERY_SECONDS + SLACK_SECONDS,
                             {"DZCRASH_DELIVERY_SECONDS": 60, "DZCRASH_BODY_BYTES": 1000000}),
    # An FTP greeting is a "220" reply too.
    "ftp-greeting": PeerCase([["smtp-greeting"]], "ftp://dev:pw@127.0.0.1:{0}/upload", None,
                             DELIVERY_SECONDS + SLACK_SECONDS, {}),
    "https-stall": PeerCase([["tls-stall"]], "https://127.0.0.1:{0}/upload", None, DELIVERY_SECONDS + SLACK_SECONDS, {}),
    "both-endless": PeerCase([["smtp-greeting"], ["http-endless"]], "smtp:127.0.0.1:{0},http://127.0.0.1:{1}/upload",
                             None, BOTH_DELIVERY_SECONDS + BOTH_SLACK_SECONDS,
                             {"DZCRASH_DELIVERY_SECONDS": BOTH_DELIVERY_SECONDS}),
}
CASES = (*PEER_CASES, "dns-silent", "queue-exit", "queue-failure")


class Peer:
    """A hostile peer on a free loopback port, stopped by its process id."""

    def __init__(self, mode, *extra):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, "hostile_peers.py"), "--mode", mode,
                                         *extra], stdout=subprocess.PIPE, text=True, start_new_session=True)
        ready = self.process.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "READY":
            self.stop()
            raise RuntimeError(f"the {mode} peer did not start")
        self.port = int(ready[1])

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stdout.close()


class Run:
    """dzcrash MODE, killed past `bound` seconds: how long it took, its peak memory (ru_maxrss
    of the child, KB), its exit status and what it wrote on standard error."""

    def __init__(self, dzcrash, mode, env, bound, folder, until=None):
        err_path = os.path.join(folder, f"stderr-{mode}-{time.monotonic_ns()}")
        with open(err_path, "w") as err:
            process = subprocess.Popen([dzcrash, mode], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                       start_new_session=True)
        started = time.monotonic()
        self.killed = False
        self.seen_at = None
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            now = time.monotonic() - started
            if until and self.seen_at is None and until in open(err_path, errors="replace").read():
                self.seen_at = now
            if now > bound or (until and self.seen_at is not None):
                self.killed = now > bound
                os.killpg(process.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(process.pid, 0)
                break
            time.sleep(0.05)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.seconds = time.monotonic() - started
        self.status = process.returncode
        self.peak_kb = usage.ru_maxrss
        with open(err_path, errors="replace") as err:
            self.stderr = err.read()
        if until and self.seen_at is None and until in self.stderr:
            self.seen_at = self.seconds


def environment(folder, delivery, **settings):
    env = dict(os.environ, DZCRASH_DELIVERY=delivery, DZCRASH_LOG=os.path.join(folder, "log.dzl"), TMPDIR=folder,
               XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, QT_QPA_PLATFORM="offscreen",
               DZCRASH_DELIVERY_SECONDS=str(DELIVERY_SECONDS))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update({name: str(value) for name, value in settings.items()})
    return env


def closed_port():
    """A loopback port nobody listens on: a delivery to it fails at once."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def baseline_kb(dzcrash, folder, scheme):
    """Peak memory of the same crash whose delivery fails at once (connection refused)."""
    port = closed_port()
    delivery = f"smtp:127.0.0.1:{port}" if scheme == "smtp" else f"{scheme}://127.0.0.1:{port}/upload"
    base = os.path.join(folder, "baseline")
    os.makedirs(base, exist_ok=True)
    run = Run(dzcrash, "throw", environment(base, delivery), 60, base)
    return run.peak_kb


def bounded_crash(dzcrash, folder, delivery, bound, memory_scheme=None, **settings):
    """dzcrash throw delivering to `delivery` ends within `bound` with a report; with a
    `memory_scheme`, its peak memory stays near that of a delivery by that scheme that fails
    at once."""
    allowed_kb = baseline_kb(dzcrash, folder, memory_scheme) + MEMORY_SLACK_KB if memory_scheme else None
    run = Run(dzcrash, "throw", environment(folder, delivery, **settings), bound, folder)
    print(f"dzcrash throw ended after {run.seconds:.1f} s (bound {bound} s), status {run.status}, "
          f"peak {run.peak_kb // 1024} MB" + (f" (allowed {allowed_kb // 1024} MB)" if allowed_kb else ""))
    ok = True
    if run.killed:
        print("the failing program was still held by the peer at the bound")
        ok = False
    if "DZREPORT BEGIN" not in run.stderr:
        print(f"no report was made\n{run.stderr[-2000:]}")
        ok = False
    if allowed_kb and run.peak_kb > allowed_kb:
        print("the failing program grew with what the peer sent")
        ok = False
    return ok


def queue_one_report(dzcrash, folder):
    """A failing run whose delivery is refused leaves its report in the queue beside the log."""
    run = Run(dzcrash, "null-write", environment(folder, f"smtp:127.0.0.1:{closed_port()}"), 60, folder)
    entries = [name for name in glob.glob(os.path.join(folder, "log.dzl.queue", "*")) if not name.endswith(".partial")]
    if run.killed or not entries:
        print(f"the first run queued nothing ({entries})\n{run.stderr[-2000:]}")
        return False
    return True


def queued_delivery(dzcrash, folder, fail):
    if not queue_one_report(dzcrash, folder):
        return False
    peer = Peer("smtp-greeting")
    try:
        # The queued delivery starts 3 s after the start and would wait for the peer far
        # longer than the program runs; idle returns after 5 s (or fails then).
        idle = 5
        exit_bound = 3
        env = environment(folder, f"smtp:127.0.0.1:{peer.port}", DZCRASH_DELIVERY_SECONDS=60,
                          DZCRASH_IDLE_SECONDS=idle, DZCRASH_IDLE_FAIL=1 if fail else 0)
        bound = idle + exit_bound + SLACK_SECONDS
        run = Run(dzcrash, "idle", env, bound, folder, until="DZREPORT END" if fail else None)
    finally:
        peer.stop()
    if fail:
        print(f"the failure's report came {run.seen_at} s after the start (bound {bound} s)")
        if run.seen_at is None:
            print(f"the failure waited for the queued delivery\n{run.stderr[-2000:]}")
            return False
        return True
    print(f"dzcrash idle ended after {run.seconds:.1f} s (bound {bound} s), status {run.status}")
    if run.killed:
        print(f"the program's exit waited for the queued delivery\n{run.stderr[-2000:]}")
        return False
    if run.status != 1:
        print(f"idle should end with 1 (its report still queued), not {run.status}\n{run.stderr[-2000:]}")
        return False
    return True


def peer_case(dzcrash, folder, case):
    with contextlib.ExitStack() as peers:
        ports = []
        for arguments in case.peers:
            peer = Peer(*arguments)
            peers.callback(peer.stop)
            ports.append(peer.port)
        return bounded_crash(dzcrash, folder, case.delivery.format(*ports), case.bound, case.scheme, **case.settings)


IN_NAMESPACE = "DZTEST_IN_NAMESPACE"
SKIPPED = 77
SILENT_RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"


def bring_loopback_up():
    """The loopback of a new network namespace starts down (SIOCSIFFLAGS, IFF_UP)."""
    import fcntl
    import socket
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(probe, siocgifflags, request))[1]
        fcntl.ioctl(probe, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


def in_own_namespace(argv):
    """Runs this script again in a network and mount namespace of its own (as an ordinary
    user, in a user namespace too); None when already there."""
    if os.environ.get(IN_NAMESPACE):
        return None
    command = ["unshare", "--net", "--mount"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"])
    probe = subprocess.run(command + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no namespace of its own can be made here ({probe.stderr.strip()})")
        return SKIPPED
    return subprocess.run(command + [sys.executable, *argv], env=dict(os.environ, **{IN_NAMESPACE: "1"})).returncode


def dns_silent(dzcrash, folder):
    import socket
    bring_loopback_up()
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as conf:
        conf.write(SILENT_RESOLV_CONF)
    subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    # Bound and never read: every question waits for its time-out.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("127.0.0.1", 53))
        ok = True
        # Names travel as length-prefixed labels.
        for delivery, label in (("smtp:mail.example.test:25", b"\x04mail\x07example\x04test"),
                                ("http://web.example.test/upload", b"\x03web\x07example\x04test")):
            print(f"delivery to {delivery}:")
            ok = bounded_crash(dzcrash, folder, delivery, DELIVERY_SECONDS + SLACK_SECONDS) and ok
            if label not in drain(silent):
                print(f"the silent name server was never asked for {label!r}: the case proves nothing")
                ok = False
    return ok


def drain(sock):
    """Every datagram waiting on `sock`, joined."""
    sock.setblocking(False)
    received = b""
    try:
        while True:
            received += sock.recv(4096)
    except BlockingIOError:
        return received


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1])
    parser.add_argument("dzcrash")
    parser.add_argument("--case", choices=CASES, required=True)
    options = parser.parse_args(argv[1:])
    if not os.access(options.dzcrash, os.X_OK):
        parser.error("DZCRASH is not an executable")
    if options.case == "dns-silent":
        status = in_own_namespace(argv)
        if status is not None:
            return status
    with tempfile.TemporaryDirectory() as folder:
        if options.case == "dns-silent":
            ok = dns_silent(options.dzcrash, folder)
        elif options.case.startswith("queue-"):
            ok = queued_delivery(options.dzcrash, folder, options.case == "queue-failure")
        else:
            ok = peer_case(options.dzcrash, folder, PEER_CASES[options.case])
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
