"""An outside program built against the installed package fails on a desktop: the dialog
helper from the package's bin folder shows its window on a private Xvfb display, a key
closes it, and the program ends with its report beside it.

usage: desktop_dialog.py HELPER_FOLDER PROGRAM [ARGUMENT...]   (exit 0 when all went as said)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crashers"))
from dialog_e2e import private_desktop, xdotool  # noqa: E402


def main(argv):
    if len(argv) < 3 or not os.path.isdir(argv[1]) or not os.access(argv[2], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    helpers, program = os.path.realpath(argv[1]), argv[2]
    log = program + ".dzl"
    with private_desktop() as desktop:
        env = dict(os.environ, DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        crash = desktop.start(argv[2:], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Error occurred", timeout=60).stdout.split()
        if not found:
            crash.kill()
            print("no dialog window appeared:\n" + crash.communicate()[1][-2000:])
            return 1
        helper = xdotool(env, "getwindowpid", found[0]).stdout.strip()
        shown_by = os.path.realpath(f"/proc/{helper}/exe") if helper else ""
        if shown_by != os.path.join(helpers, "dzdialog"):
            print(f"the dialog was shown by {shown_by or 'an unknown process'}, not the package's dzdialog")
            return 1
        xdotool(env, "windowfocus", "--sync", found[0])
        xdotool(env, "key", "Escape")
        try:
            errors = crash.communicate(timeout=60)[1]
        except subprocess.TimeoutExpired:
            print("the program did not end after its dialog was closed")
            return 1
        if not os.path.exists(log) or os.path.getsize(log) == 0:
            print("no report beside the program:\n" + errors[-2000:])
            return 1
        print(f"the package's dialog helper showed the dialog; the program ended with status {crash.returncode}")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
