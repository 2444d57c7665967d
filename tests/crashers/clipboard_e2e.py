"""The dialog helper keeps a report on the clipboard of a private Xvfb display: another
program can paste it while the helper lives on its own, and the helper ends as soon as
another program takes the clipboard.

usage: clipboard_e2e.py DZDIALOG      (exit 0 when all went as said, 1 otherwise)
"""
import os
import subprocess
import sys
import tempfile
import time

from dialog_e2e import private_desktop

REPORT = "DidaziZez report\nline two: \u00e9\n"


def paste(env):
    """The clipboard's text as UTF-8 (empty while nobody serves it in that form)."""
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=env,
                          capture_output=True, timeout=10).stdout


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with private_desktop() as desktop:
        display = desktop.display
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        errors = tempfile.TemporaryFile()
        keeper = desktop.start([argv[1], "--copy", REPORT], env, stdout=subprocess.DEVNULL, stderr=errors)
        # Until the helper owns the clipboard; a loaded machine starts it slowly.
        pasted = b""
        deadline = time.monotonic() + 30
        while not pasted and time.monotonic() < deadline:
            pasted = paste(env)
            if not pasted:
                time.sleep(0.1)
        if pasted.decode("utf-8", "replace") != REPORT:
            print(f"pasted {pasted!r}, not the report")
            ended = keeper.poll()
            print("the helper " + ("is still running" if ended is None else f"ended with status {ended}"))
            errors.seek(0)
            print("its standard error:", errors.read().decode("utf-8", "replace"))
            return 1
        # Another program takes the clipboard (xclip serving it in the foreground, so that it
        # ends with the desktop): the helper has nothing left to keep.
        taker = desktop.start(["xclip", "-quiet", "-i", "-selection", "clipboard"], env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        taker.stdin.write(b"other")
        taker.stdin.close()
        try:
            keeper.wait(timeout=20)
        except subprocess.TimeoutExpired:
            print("the helper stayed after another program took the clipboard")
            return 1
        print("the report could be pasted, and the helper ended when the clipboard was taken")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
