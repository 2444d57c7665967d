"""The dialog helper keeps a report on the clipboard of a private Xvfb display: another
program can paste it while the helper lives on its own, and the helper ends as soon as
another program takes the clipboard.

usage: clipboard_e2e.py DZDIALOG      (exit 0 when all went as said, 1 otherwise)
"""
import os
import subprocess
import sys
import time

from dialog_e2e import start_display

REPORT = "DidaziZez report\nline two: \u00e9\n"


def paste(env):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True, timeout=10).stdout


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    server, display = start_display()
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        keeper = subprocess.Popen([argv[1], "--copy", REPORT], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        pasted = b""
        for _ in range(50):  # until the helper owns the clipboard
            pasted = paste(env)
            if pasted:
                break
            time.sleep(0.1)
        if pasted.decode("utf-8") != REPORT:
            print(f"pasted {pasted!r}, not the report")
            keeper.kill()
            return 1
        # Another program takes the clipboard: the helper has nothing left to keep.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"other", env=env, timeout=10)
        try:
            keeper.wait(timeout=20)
        except subprocess.TimeoutExpired:
            keeper.kill()
            print("the helper stayed after another program took the clipboard")
            return 1
        print("the report could be pasted, and the helper ended when the clipboard was taken")
        return 0
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
