"""Pictures of the detailed dialog with a real report: dzcrash fails under a private Xvfb
display with the detailed dialog asked for; the compact dialog, then every page of the
unfolded one, are saved as PNG files; then the compact form and the call stack once more
in the dialogs' own colours.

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


def shoot(dzcrash, folder, options, prefix, pages, top):
    """One failure with the detailed dialog: the compact form, then the given pages unfolded.
    `top` is where the client area starts below the window's top edge (the painted caption)."""
    with private_desktop() as desktop:
        display = desktop.display
        with tempfile.TemporaryDirectory() as work:
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", DZCRASH_DIALOG="detailed",
                       DZCRASH_DIALOG_OPTIONS=options, DZCRASH_LOG=os.path.join(work, "log.dzl"),
                       XDG_CONFIG_HOME=work, TMPDIR=work)
            env.pop("WAYLAND_DISPLAY", None)
            crash = desktop.start([dzcrash, "thread-segv"], env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            window = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Error occurred", timeout=60).stdout.split()[0]
            time.sleep(0.5)
            save(env, window, os.path.join(folder, f"{prefix}-compact.png"))
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "alt+d")  # the details button unfolds the pages
            time.sleep(1)
            x, y, width, _ = geometry(env, window)
            for index, page in enumerate(PAGES):
                if page not in pages:
                    continue
                # The six tabs share the tab control's width, 4 pixels in from each side, at y 52.
                tab_x = x + 4 + (width - 8) * (2 * index + 1) // (2 * len(PAGES))
                xdotool(env, "mousemove", str(tab_x), str(y + top + 62), "click", "1")
                time.sleep(0.5)
                save(env, window, os.path.join(folder, f"{prefix}-{page}.png"))
            xdotool(env, "key", "Escape")
            crash.wait(timeout=60)


def main(argv):
    if len(argv) != 3 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    os.makedirs(argv[2], exist_ok=True)
    shoot(argv[1], argv[2], "send,screenshot", "detailed", PAGES, 0)
    # The dialog's own colours: frameless, with its painted caption of 18 pixels in a 3-pixel frame.
    shoot(argv[1], argv[2], "send,screenshot,owncolours", "detailed-own-colours", ["call-stack"], 21)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
