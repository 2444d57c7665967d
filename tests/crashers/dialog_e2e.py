"""A crash on a desktop: dzcrash fails under a private Xvfb display with the classic dialog
asked for; the dialog helper shows it, keys typed into it answer it, and the answer reaches
the log (the e-mail address replaces the report's e-mail line).

With --kill-helper the helper is killed while its dialog is open instead: the program
must still end, with its report logged and the reason on standard error. With
--screenshot another window is made the active one first and the report is sent with a
screenshot of the active window only: "Screenshot.png" in the report's archive must be that
window's picture (this build cannot send by SMTP, so the archive waits in the queue beside
the log, where the test reads it).

usage: dialog_e2e.py DZCRASH [--kill-helper | --screenshot]   (exit 0 when all went as said)
"""
import contextlib
import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ADDRESS = "user@example.org"


class Desktop:
    """A private Xvfb display and the programs started on it. Each program runs in a
    process group of its own, so that ending it by its id also ends what it started (the
    dialog helper)."""

    def __init__(self, display):
        self.display = display
        self.programs = []

    def start(self, args, env, **options):
        program = subprocess.Popen(args, env=env, start_new_session=True, **options)
        self.programs.append(program)
        return program


@contextlib.contextmanager
def private_desktop():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    desktop = Desktop(":" + number)
    try:
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield desktop
    finally:
        for program in desktop.programs:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        server.kill()
        server.wait()


def xdotool(env, *args, timeout=30):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout)


def wait_for_end(crash, after):
    """The program's standard error once it has ended; None (and it is killed) past the bound."""
    try:
        return crash.communicate(timeout=60)[1]
    except subprocess.TimeoutExpired:
        crash.kill()
        print(f"the program did not end after {after}")
        return None


def make_active_window(desktop, env, dzdialog):
    """A window of known size, named active on the root window as a window manager would."""
    desktop.start([dzdialog, "--preview", "steps"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Request", timeout=60).stdout.split()
    geometry = xdotool(env, "getwindowgeometry", "--shell", found[0]).stdout
    size = dict(line.split("=") for line in geometry.split())
    subprocess.run(["xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", found[0]],
                   env=env, check=True)
    return int(size["WIDTH"]), int(size["HEIGHT"])


def png_size(head):
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


def queued_screenshot(log):
    """The size of "Screenshot.png" in the archive of the report queued beside `log`."""
    for archive in glob.glob(os.path.join(log + ".queue", "*", "BugReport.zip")):
        with zipfile.ZipFile(archive) as packed:
            if "Screenshot.png" in packed.namelist():
                return png_size(packed.read("Screenshot.png")[:24])
    return None


def main(argv):
    kill_helper = "--kill-helper" in argv[2:]
    screenshot = "--screenshot" in argv[2:]
    if len(argv) not in (2, 3) or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with private_desktop() as desktop:
        display = desktop.display
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log.dzl")
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", DZCRASH_DIALOG="classic",
                       DZCRASH_DIALOG_OPTIONS="send,steps" + (",screenshot,active" if screenshot else ""),
                       DZCRASH_LOG=log, XDG_CONFIG_HOME=folder, TMPDIR=folder)
            env.pop("WAYLAND_DISPLAY", None)
            if screenshot:
                size = make_active_window(desktop, env, os.path.join(os.path.dirname(argv[1]), "dzdialog"))
            crash = desktop.start([argv[1], "null-write"], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
            found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Error occurred", timeout=60)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            if not window:
                crash.kill()
                print("no dialog window appeared:\n" + crash.communicate()[1][-2000:])
                return 1
            if kill_helper:
                helper = xdotool(env, "getwindowpid", window).stdout.strip()
                os.kill(int(helper), 9)
                errors = wait_for_end(crash, "its dialog helper was killed")
                if errors is None:
                    return 1
                logged = os.path.exists(log) and os.path.getsize(log) > 0
                if not logged or "ended without an answer" not in errors:
                    print(f"logged: {logged}; standard error:\n{errors[-2000:]}")
                    return 1
                print("the helper was killed; the program ended with its report logged and said why")
                return 0
            xdotool(env, "windowfocus", "--sync", window)
            time.sleep(0.5)
            # From the default Send button, back over Don't Send to the e-mail box; Enter sends.
            xdotool(env, "key", "--delay", "100", "shift+Tab", "shift+Tab")
            xdotool(env, "type", "--delay", "20", ADDRESS)
            xdotool(env, "key", "Return")
            errors = wait_for_end(crash, "the dialog was answered")
            if errors is None:
                return 1
            if "no dialog was shown" in errors:
                print("the dialog was not shown:\n" + errors[-2000:])
                return 1
            if screenshot:
                taken = queued_screenshot(log)
                if taken != size:
                    print(f"the screenshot is {taken}, the active window {size}")
                    return 1
                print(f"the report was sent with a {size[0]}x{size[1]} screenshot of the active window")
                return 0
            with open(log, "rb") as stored:
                text = stored.read().decode("latin-1")
            if ("3.3 Email     : " + ADDRESS) not in text:
                print("the typed address did not reach the log")
                return 1
            print(f"the dialog was answered and the log holds {ADDRESS}; the program ended with status {crash.returncode}")
            return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
