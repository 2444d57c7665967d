"""A crash handed to the desktop's mail program: dzcrash fails under a private Xvfb display
with delivery through the mail program; a stand-in xdg-email records what it is given.

1. The mail program takes the report: xdg-email gets the recipients, the subject and the
   report's archive (which holds the report), and the result box says it was sent; the
   report is in neither its environment nor its command line.
2. The mail program refuses it, also when handed the report alone as an attached file
   (owner-only) and there is no xdg-open: the result box says sending did not work, and
   the report waits in the queue beside the log.
3. The next start (dzcrash idle) sends the queued report, and the queue is empty again.

usage: mailclient_e2e.py DZCRASH   (exit 0 when all went as said)
"""
import glob
import os
import subprocess
import sys
import tempfile
import zipfile

from dialog_e2e import private_desktop, xdotool

FAKE = """#!/bin/sh
# Records its arguments (one file each) and its environment, and copies every attached
# file as it is now, noting its permissions.
n=$(/bin/ls "$FAKE_RECORD" | /usr/bin/wc -l)
call="$FAKE_RECORD/call$n"
/bin/mkdir -p "$call"
/bin/cat /proc/$$/environ > "$call/environ"
i=0
attach=0
for arg in "$@"; do
  printf '%s' "$arg" > "$call/arg$i"
  if [ "$attach" = 1 ]; then /bin/cp "$arg" "$call/"; /usr/bin/stat -c '%a %n' "$arg" >> "$call/modes"; fi
  if [ "$arg" = "--attach" ]; then attach=1; else attach=0; fi
  i=$((i + 1))
done
exit "${FAKE_EXIT:-0}"
"""


def calls(record):
    """Each call's arguments, in order."""
    result = []
    for call in sorted(glob.glob(os.path.join(record, "call*")), key=lambda c: int(c.rsplit("call", 1)[1])):
        args = sorted(glob.glob(os.path.join(call, "arg*")), key=lambda a: int(a.rsplit("arg", 1)[1]))
        result.append(([open(a, encoding="utf-8", errors="replace").read() for a in args], call))
    return result


def answer_result_box(env, expected):
    """Waits for the result box, checks its text through its title, and closes it."""
    found = xdotool(env, "search", "--sync", "--onlyvisible", "--name", "Information.", timeout=60).stdout.split()
    if not found:
        print(f"no result box appeared (expected '{expected}')")
        return False
    xdotool(env, "windowfocus", "--sync", found[0])
    xdotool(env, "key", "Return")
    return True


def crash(desktop, dzcrash, env, expected):
    # After a failed delivery a helper keeps the report on the clipboard and outlives the
    # program; the program's own end is what is waited for.
    program = desktop.start([dzcrash, "null-write"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not answer_result_box(dict(env, PATH=os.environ["PATH"]), expected):
        program.kill()
        return False
    try:
        program.wait(timeout=60)
        return True
    except subprocess.TimeoutExpired:
        program.kill()
        print("the program did not end after the result box was closed")
        return False


def check_private(call):
    """The call's environment holds none of the report variables and its command line is short."""
    args, folder = call
    with open(os.path.join(folder, "environ"), "rb") as f:
        names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0") if entry]
    leaked = [n.decode() for n in names if n in (b"_BugReport", b"_ExceptMsg")]
    if leaked or sum(len(a) + 1 for a in args) > 4000:
        print(f"the mail program got {leaked} in its environment and {sum(len(a) for a in args)} bytes of arguments")
        return False
    return True


def check_delivered(call, subject_expected="dzcrash failed"):
    args, folder = call
    if args[:3] != ["--utf8", "--subject", subject_expected] or args[-1] != "support@example.com":
        print(f"xdg-email was called with {args[:3]} ... {args[-1:]}")
        return False
    if not check_private(call):
        return False
    archives = [a for a in glob.glob(os.path.join(folder, "*.zip"))]
    if not archives:
        print("no archive was attached")
        return False
    with zipfile.ZipFile(archives[0]) as packed:
        texts = [packed.read(name).decode("latin-1") for name in packed.namelist()]
    if not any("Access violation" in text or "SIGSEGV" in text or "Call Stack" in text for text in texts):
        print(f"the archive holds no report: {packed.namelist()}")
        return False
    return True


def check_report_file(call):
    """The fallback's call: the report alone, attached as an owner-only file."""
    args, folder = call
    if "--attach" not in args or not check_private(call):
        return False
    attached = args[args.index("--attach") + 1]
    with open(os.path.join(folder, "modes")) as f:
        modes = f.read().split()
    copy = os.path.join(folder, os.path.basename(attached))
    with open(copy, encoding="latin-1") as f:
        text = f.read()
    return os.path.basename(attached) == "BugReport.txt" and modes[:1] == ["600"] and any(
        t in text for t in ("Access violation", "SIGSEGV", "Call Stack"))


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with private_desktop() as desktop, tempfile.TemporaryDirectory() as folder:
        bin_folder, record = os.path.join(folder, "bin"), os.path.join(folder, "record")
        os.makedirs(bin_folder)
        os.makedirs(record)
        fake = os.path.join(bin_folder, "xdg-email")
        with open(fake, "w") as script:
            script.write(FAKE)
        os.chmod(fake, 0o755)
        log = os.path.join(folder, "log.dzl")
        # Only the stand-in is on the program's PATH: no xdg-open to fall back on.
        env = dict(os.environ, DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb", DZCRASH_DELIVERY="mailclient",
                   DZCRASH_LOG=log, XDG_CONFIG_HOME=folder, XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   TMPDIR=folder, PATH=bin_folder, FAKE_RECORD=record)
        env.pop("WAYLAND_DISPLAY", None)

        if not crash(desktop, argv[1], env, "The message was sent successfully.") or len(calls(record)) != 1:
            print("1: the mail program was not handed the report")
            return 1
        if not check_delivered(calls(record)[0]):
            return 1
        print("1: the mail program got the report and its archive")

        if not crash(desktop, argv[1], dict(env, FAKE_EXIT="3"), "Sorry, sending the message didn't work."):
            return 1
        if len(calls(record)) != 3 or not check_report_file(calls(record)[2]):
            print(f"2: {len(calls(record))} calls; the last did not get the report as an owner-only file")
            return 1
        queued = glob.glob(os.path.join(log + ".queue", "*", "BugReport.zip"))
        if len(queued) != 1:
            print(f"2: {len(queued)} reports queued after the failure")
            return 1
        print("2: the refused report, also as a file of its own, waits in the queue")

        idle = subprocess.run([argv[1], "idle"], env=env, capture_output=True, text=True, timeout=60)
        if idle.returncode != 0 or len(calls(record)) != 4 or not check_delivered(calls(record)[3]):
            print(f"3: the next start did not send the queued report (status {idle.returncode}, "
                  f"{len(calls(record))} calls)\n{idle.stderr[-2000:]}")
            return 1
        if os.listdir(log + ".queue"):
            print("3: the queue is not empty")
            return 1
        print("3: the next start sent the queued report and emptied the queue")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
