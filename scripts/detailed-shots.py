"""Pictures of the detailed dialog with a real report: dzcrash fails under a private Xvfb
display with the detailed dialog asked for; the compact dialog, then every page of the
unfolded one, are saved as PNG files.

usage: scripts/detailed-shots.py DZCRASH FOLDER
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "crashers"))
from dialog_e2e import private_desktop, xdotool  # noqa: E402

PAGES = ["general", "call-stack", "modules", "processes", "assembler", "cpu"]


def geometry(env, window):
    values = dict(line.split("=") for line in xdotool(env, "getwindowgeometry", "--shell", window).stdout.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def save(env, window, path):
    subprocess.run(["import", "-window", window, path], env=env, check=True)
    print(path)


def main(argv):
    if len(argv) != 3 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    os.makedirs(argv[2], exist_ok=True)
    with private_desktop() as desktop:
        display = desktop.display
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", DZCRASH_DIALOG="detailed",
                       DZCRASH_DIALOG_OPTIONS="send,screenshot", DZCRASH_LOG=os.path.join(folder, "log.dzl"),
                       XDG_CONFIG_HOME=folder, TMPDIR=folder)
            env.pop("WAYLAND_DISPLAY", None)
            crash = desktop.start([argv[1], "thread-segv"], env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            window = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Error occurred", timeout=60).stdout.split()[0]
            time.sleep(0.5)
            save(env, window, os.path.join(argv[2], "detailed-compact.png"))
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "alt+d")  # the details button unfolds the pages
            time.sleep(1)
            x, y, width, _ = geometry(env, window)
            for index, page in enumerate(PAGES):
                # The six tabs share the tab control's width, 4 pixels in from each side, at y 52.
                tab_x = x + 4 + (width - 8) * (2 * index + 1) // (2 * len(PAGES))
                xdotool(env, "mousemove", str(tab_x), str(y + 62), "click", "1")
                time.sleep(0.5)
                save(env, window, os.path.join(argv[2], f"detailed-{page}.png"))
            xdotool(env, "key", "Escape")
            crash.wait(timeout=60)
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
