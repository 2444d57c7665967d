"""The failure of a picker reaches the person at the display: corrigelotes runs on a private
Xvfb display against a Firebird server it reaches through a forwarder on a loopback address
of its own; the forwarder goes away (new connections are refused), a raw material is typed
and Enter pressed, and the picker's query fails. The crash reporter's classic dialog must
appear (a window of the dialog helper, not of the program); Enter answers it, and the
window must still be there and take keys: typing another raw material brings the next
failure's dialog. Both reports must be in the log beside the program.

With --helper-cannot-start the dialog helper beside the program may not be executed: the
program's own message box must then tell of each failure instead, and answer to Enter.

The program and its dialog helper run from a private copy of their folder, whose
TORVANIS.INI names the forwarder's address, so the log and the undo journal stay there.

usage: picker_failure_e2e.py CORRIGELOTES [--helper-cannot-start] [--shots FOLDER]
       (exit 0 when all went as said; --shots keeps screenshots of the window, each
       dialog and the window after them)
"""
import contextlib
import os
import random
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

FIREBIRD = ("127.0.0.1", 3050)
WINDOW_TITLE = "Corrigir lotes"
DIALOG_TITLE = "Error occurred"
UNREACHABLE = "Unable to complete network request"


class VanishingServer:
    """A TCP forwarder to the Firebird server on a loopback address of its own (any 127/8
    address works on Linux), port 3050 as the program asks. Once closed, its connections
    are cut and nothing listens there any more: a connection is refused."""

    def __init__(self):
        self.listener = self._bind()
        self.address = self.listener.getsockname()[0]
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.peers = {}
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @staticmethod
    def _bind():
        chooser = random.Random(os.getpid())
        for _ in range(50):
            address = f"127.{chooser.randint(1, 254)}.{chooser.randint(0, 255)}.{chooser.randint(1, 254)}"
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                listener.bind((address, FIREBIRD[1]))
            except OSError:
                listener.close()
                continue
            listener.listen(8)
            listener.setblocking(False)
            return listener
        raise RuntimeError("no free loopback address for the forwarder")

    def _serve(self):
        while self.running:
            for key, _ in self.selector.select(timeout=0.1):
                if key.fileobj is self.listener:
                    self._accept()
                else:
                    self._forward(key.fileobj)
        for sock in [self.listener, *self.peers]:
            with contextlib.suppress(OSError):
                sock.close()

    def _accept(self):
        with contextlib.suppress(OSError):
            client, _ = self.listener.accept()
            server = socket.create_connection(FIREBIRD, timeout=5)
            for one, other in ((client, server), (server, client)):
                one.setblocking(False)
                self.peers[one] = other
                self.selector.register(one, selectors.EVENT_READ)

    def _forward(self, sock):
        other = self.peers.get(sock)
        try:
            data = sock.recv(65536)
            if data:
                other.setblocking(True)
                other.sendall(data)
                other.setblocking(False)
                return
        except OSError:
            pass
        for one in (sock, other):
            with contextlib.suppress(KeyError, ValueError):
                self.selector.unregister(one)
            self.peers.pop(one, None)
            one.close()

    def close(self):
        self.running = False
        self.thread.join(timeout=10)


@contextlib.contextmanager
def private_display():
    """A private Xvfb display, ":N" (the server picks a free number)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    try:
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield ":" + number
    finally:
        server.kill()
        server.wait()


@contextlib.contextmanager
def running(args, env, errors):
    """The program in a process group of its own, so that ending it by its id also ends
    the dialog helper it started; its standard error goes to the file `errors`."""
    with open(errors, "w") as stream:
        program = subprocess.Popen(args, env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=stream)
    try:
        yield program
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(program.pid, signal.SIGKILL)
        program.wait()


def xdotool(env, *args, timeout=30):
    try:
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        return []


def screenshot(env, shots, name):
    if shots:
        subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], env=env, timeout=30)


def private_copy(program, folder, address, helper_runs):
    """The program and its dialog helper in `folder` (the helper without the right to
    execute it unless `helper_runs`), with a TORVANIS.INI naming `address`."""
    for name in (os.path.basename(program), "dzdialog"):
        shutil.copy2(os.path.join(os.path.dirname(program), name), os.path.join(folder, name))
    if not helper_runs:
        os.chmod(os.path.join(folder, "dzdialog"), 0o644)
    with open(os.path.join(folder, "TORVANIS.INI"), "wb") as ini:
        # The key fills the first 48 columns; the address starts at column 50.
        ini.write(b"[TORVANIS]\r\n" + b"IP DO SERVIDOR CENTRAL".ljust(47, b".") + b": " + address.encode() + b"\r\n")
    return os.path.join(folder, os.path.basename(program))


def owner_of(env, window):
    """The process id and program name that own an X window."""
    pid = int((xdotool(env, "getwindowpid", window) or ["0"])[0])
    with contextlib.suppress(OSError):
        return pid, os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    return pid, "?"


def fail_picker(env, main, material):
    """Types a raw material into the focused picker box and presses Enter."""
    xdotool(env, "windowfocus", "--sync", main)
    xdotool(env, "key", "--clearmodifiers", "ctrl+a")
    xdotool(env, "type", "--delay", "30", material)
    xdotool(env, "key", "Return")


def answer_dialog(env, program, helper_runs, shots, name):
    """Waits for the failure's window, checks whose it is (the helper's classic dialog, or
    the program's own box when the helper cannot run), and answers it with Enter. An error
    text, or None when all went well."""
    found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", DIALOG_TITLE, timeout=60)
    if not found:
        return "no dialog appeared"
    dialog = found[0]
    pid, image = owner_of(env, dialog)
    time.sleep(0.5)  # painted before the picture
    screenshot(env, shots, name)
    if helper_runs and pid == program.pid:
        return "the failure was shown in the program's own message box, not in the classic dialog"
    if helper_runs and image != "dzdialog":
        return f"the window \"{DIALOG_TITLE}\" belongs to {image}, not to the dialog helper"
    if not helper_runs and pid != program.pid:
        return f"the window \"{DIALOG_TITLE}\" belongs to {image}, not to the program"
    xdotool(env, "windowfocus", "--sync", dialog)
    xdotool(env, "key", "Return")
    for _ in range(100):  # 10 seconds for the dialog to close
        if dialog not in xdotool(env, "search", "--onlyvisible", "--name", DIALOG_TITLE):
            return None
        time.sleep(0.1)
    return "the dialog did not close on Enter"


def wait_for_reports(log, count):
    """Whether `log` comes to hold `count` reports of the unreachable server (30 seconds at most)."""
    for _ in range(300):
        with contextlib.suppress(OSError):
            with open(log, "rb") as stored:
                if stored.read().decode("latin-1").count(UNREACHABLE) >= count:
                    return True
        time.sleep(0.1)
    return False


def run(program, helper_runs, shots):
    with contextlib.ExitStack() as stack:
        display = stack.enter_context(private_display())
        folder = stack.enter_context(tempfile.TemporaryDirectory())
        server = VanishingServer()
        stack.callback(server.close)
        copy = private_copy(program, folder, server.address, helper_runs)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=folder,
                   XDG_DATA_HOME=folder, TMPDIR=folder)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DZDIALOG_PATH", None)
        errors = os.path.join(folder, "stderr.txt")
        started = stack.enter_context(running([copy], env, errors))
        found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", WINDOW_TITLE, timeout=60)
        if not found:
            return "the window did not appear"
        main = found[0]
        screenshot(env, shots, "window")
        server.close()  # the server goes away for this program
        for turn, material in enumerate(("acido", "benzoato"), 1):
            fail_picker(env, main, material)
            error = answer_dialog(env, started, helper_runs, shots, f"dialog{turn}")
            if error:
                with open(errors) as printed:
                    return f"failure {turn}: {error}\nstandard error:\n{printed.read()[-2000:]}"
            if not wait_for_reports(os.path.join(folder, "corrigelotes.dzl"), turn):
                return f"the log beside the program does not hold the report of failure {turn}"
            if started.poll() is not None:
                return f"the program ended after failure {turn} (status {started.returncode})"
            if main not in xdotool(env, "search", "--onlyvisible", "--name", WINDOW_TITLE):
                return f"the window is gone after failure {turn}"
        screenshot(env, shots, "after")
    return None


def main(argv):
    args = argv[1:]
    helper_runs = "--helper-cannot-start" not in args
    args = [arg for arg in args if arg != "--helper-cannot-start"]
    shots = args[2] if len(args) == 3 and args[1] == "--shots" else None
    if len(args) != (3 if shots else 1) or not os.access(args[0], os.X_OK):
        print(__doc__.strip().split("usage: ")[1], file=sys.stderr)
        return 2
    if shots:
        os.makedirs(shots, exist_ok=True)
    error = run(os.path.abspath(args[0]), helper_runs, shots and os.path.abspath(shots))
    if error:
        print(error)
        return 1
    shown = "the classic dialog" if helper_runs else "the program's own message box"
    print(f"both failures were shown in {shown}, the window stayed and took keys, the log holds both")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
