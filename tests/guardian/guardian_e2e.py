#!/usr/bin/python3
"""The guardian dzguard reports a crash of its program from outside.

usage: guardian_e2e.py GUARDIAN_TARGET GUARDIAN_TARGET_QUEUED DZGUARD GUARDIAN_TARGET_PLAIN PRELOAD_LIBRARY

Each case copies the test program into a private folder (its log lies beside it) and
runs it; the program starts dzguard as a program carrying the reporter does.
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TARGET, TARGET_QUEUED, DZGUARD, TARGET_PLAIN, PRELOAD = sys.argv[1:6]
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guardian_target.cpp")
HEADLINE = ("The process could not report this failure itself: the crash reporter's reporting thread "
            "was not running; its guardian wrote this report.")
# Bounds on waits for processes that must end by themselves; never a measure of speed.
PROCESS_LIMIT = 60


def source_line(text):
    with open(SOURCE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if text in line:
                return number
    raise AssertionError(f"{text!r} is not in {SOURCE}")


def gone(pid):
    """True once the process no longer runs (a zombie waiting for its reaper has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_gone(pid):
    until = time.monotonic() + PROCESS_LIMIT
    while not gone(pid) and time.monotonic() < until:
        time.sleep(0.05)
    return gone(pid)


def stop_if_running(pid):
    if not gone(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class GuardianCase(unittest.TestCase):
    target = TARGET

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="guardian-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.program = os.path.join(self.folder, "guardian_target")
        shutil.copy2(self.target, self.program)
        self.log = os.path.join(self.folder, "guardian_target.dzl")
        self.queue = self.log + ".queue"
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.folder, "data"), HOME=self.folder)

    def start(self, mode):
        process = subprocess.Popen([self.program, DZGUARD, mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env, cwd=self.folder)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        first = process.stdout.readline().decode()
        match = re.match(r"guardian (\d+)$", first.strip())
        self.assertIsNotNone(match, f"no guardian line: {first!r}")
        guardian = int(match.group(1))
        # A test that fails before its guardian is gone does not leave it running.
        self.addCleanup(stop_if_running, guardian)
        return process, guardian


class CrashCase(GuardianCase):
    def crash(self, mode, log=None, where="beside the program"):
        """The text of the guardian's log (the one beside the program unless `log` is given)."""
        log = log or self.log
        process, guardian = self.start(mode)
        _, err = process.communicate(timeout=PROCESS_LIMIT)
        self.assertEqual(process.returncode, -signal.SIGSEGV, err.decode(errors="replace"))
        self.assertIn(b"answer reported", err)
        self.assertTrue(wait_gone(guardian), "dzguard outlived its program")
        self.assertTrue(os.path.isfile(log), f"no log {where}; stderr: {err!r}")
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        with open(log, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()


class CrashReport(CrashCase):
    """A crash handed to the guardian: one report in the program's log, the program ends by its signal."""

    def test_report_in_the_log(self):
        fault_line = source_line("*where = 42;")
        for mode in ("crash", "noisy-crash", "starter-gone-crash"):
            with self.subTest(mode=mode):
                self.setUp()
                text = self.crash(mode)
                self.assertEqual(text.count("DidaziZez 6.1.01 RC 1"), 1, "not exactly one report")
                self.assertTrue(text.startswith(HEADLINE + "\r\n"), text[:300])
                self.assertIn("Access violation at address", text)
                self.assertIn("in module 'guardian_target'. Write of address 0000000000000000.", text)

                rows = [line for line in text.splitlines() if line.startswith("|")]
                titles = [i for i, row in enumerate(rows) if row.startswith("|*")]
                self.assertTrue(rows[titles[0]].startswith("|*Exception Thread: ID="), rows[titles[0]])
                first = [c.strip() for c in rows[titles[0] + 2].split("|")]
                self.assertEqual(first[2:7], ["guardian_target", "guardian_target.cpp", "(anonymous namespace)",
                                              "FaultInKnownPlace", first[6]])
                self.assertTrue(first[6].startswith(f"{fault_line}["), first)
                # The second thread has a block of its own, its frame in the test program named.
                running = [rows[i] for i in titles[1:] if rows[i].startswith("|*Running Thread: ID=")]
                self.assertGreaterEqual(len(running), 1, "no block of the second thread")
                self.assertIn("SecondThreadWaits", text)

                modules = text.split("Modules Information:", 1)[1].split("Processes Information:", 1)[0]
                self.assertRegex(modules, r"\|[0-9A-F]+\|guardian_target +\|Guardian test program")
                self.assertIn("|libc.so.6", modules)
                address = re.search(r"2\.2 Address +: ([0-9A-F]{16})", text).group(1)
                self.assertRegex(text, r"Registers:\r?\n-+\r?\nRAX: [0-9A-F]{16}")
                self.assertIn(f"RIP: {address}", text)
                self.assertFalse(os.path.exists(self.queue), "queued without a delivery asked for")


class QueuedReport(CrashCase):
    """A program whose options ask for a delivery: the guardian's report also waits in the queue."""
    target = TARGET_QUEUED

    def test_queued_for_delivery(self):
        text = self.crash("crash")
        self.assertEqual(text.count("DidaziZez 6.1.01 RC 1"), 1)
        entries = [e for e in os.listdir(self.queue) if os.path.isdir(os.path.join(self.queue, e))]
        self.assertEqual(len(entries), 1, os.listdir(self.queue))
        entry = os.path.join(self.queue, entries[0])
        kept = []
        for name in os.listdir(entry):
            path = os.path.join(entry, name)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, name)
            with open(path, encoding="utf-8", errors="replace", newline="") as f:
                kept.append(f.read())
        self.assertTrue(any(k.startswith(HEADLINE + "\r\n") and "FaultInKnownPlace" in k for k in kept), kept)


class PreloadedProgram(CrashCase):
    """A program that carries no reporter of its own and got it from the preload library: the
    guardian's report goes where the program's own reports go (the per-user folder the
    library chooses), never beside the program under its bare defaults."""
    target = TARGET_PLAIN

    def test_report_where_the_program_reports(self):
        self.env["LD_PRELOAD"] = PRELOAD
        log = os.path.join(self.folder, "data", "DidaziZez", "guardian_target", "guardian_target.dzl")
        text = self.crash("crash", log, "in the per-user folder")
        self.assertTrue(text.startswith(HEADLINE + "\r\n"), text[:300])
        self.assertIn("FaultInKnownPlace", text)
        self.assertFalse(os.path.exists(self.log), "a log beside the program")


class Unseizable(GuardianCase):
    """A process the guardian cannot seize (a thread already traced): no report, a line on its stderr."""

    def test_refused(self):
        process, guardian = self.start("traced-crash")
        _, err = process.communicate(timeout=PROCESS_LIMIT)
        self.assertEqual(process.returncode, -signal.SIGSEGV, err.decode(errors="replace"))
        self.assertIn(b"answer not reported", err)
        self.assertRegex(err.decode(errors="replace"), r"dzguard: process \d+ cannot be seized: PTRACE_SEIZE of task \d+")
        self.assertTrue(wait_gone(guardian), "dzguard outlived its program")
        self.assertFalse(os.path.exists(self.log))


class GuardianEnds(GuardianCase):
    """No dzguard outlives its program, however the program ends."""

    def test_program_ends(self):
        for mode, end in (("exit", "normally"), ("hang", "killed")):
            with self.subTest(end=end):
                process, guardian = self.start(mode)
                if end == "killed":
                    self.assertFalse(gone(guardian))
                    process.kill()
                process.communicate(timeout=PROCESS_LIMIT)
                self.assertEqual(process.returncode, 0 if end == "normally" else -signal.SIGKILL)
                self.assertTrue(wait_gone(guardian), f"dzguard left running after the program ended {end}")
                self.assertFalse(os.path.exists(self.log))


class CommandLine(unittest.TestCase):
    """Anything but `--pid PID` is a usage line and exit status 2."""

    def test_usage(self):
        for args in (["--help"], [], ["--pid"], ["--pid", "abc"], ["--pid", "0"], ["--pid", "-5"],
                     ["--pid", "12x"], ["--pid", "1", "extra"], ["--pod", "1"]):
            with self.subTest(args=args):
                run = subprocess.run([DZGUARD] + args, capture_output=True, timeout=PROCESS_LIMIT)
                self.assertEqual(run.returncode, 2)
                self.assertIn(b"usage: dzguard --pid PID", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
