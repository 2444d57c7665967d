"""A crash filed in a bug tracker: dzcrash fails twice with delivery to a fake Mantis,
Bugzilla and FogBugz tracker (tests/servers); each tracker must hold one report whose title
counts 2 occurrences and whose attachment is the archive with the report inside.

usage: tracker_e2e.py DZCRASH   (exit 0 when all went as said)
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
import zipfile

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers")


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for kind in ("mantis", "bugzilla", "fogbugz"):
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, f"{kind}_server.py"), "--user", "reporter",
                                   "--password", "s3cret", "--project", "Corrige"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            ready = server.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                print(f"{kind}: the tracker did not start")
                return 1
            base = f"http://127.0.0.1:{ready[1]}/"
            with tempfile.TemporaryDirectory() as folder:
                env = dict(os.environ, DZCRASH_DELIVERY=f"{kind}://reporter:s3cret@127.0.0.1:{ready[1]}/",
                           DZCRASH_LOG=os.path.join(folder, "log.dzl"), TMPDIR=folder, XDG_CONFIG_HOME=folder,
                           QT_QPA_PLATFORM="offscreen")
                env.pop("DISPLAY", None)
                for _ in range(2):
                    run = subprocess.run([argv[1], "null-write"], env=env, capture_output=True, text=True, timeout=60)
            with urllib.request.urlopen(base + "__reports", timeout=10) as answer:
                reports = json.load(answer)["reports"]
            if len(reports) != 1 or " - 2]: " not in reports[0]["title"] or len(reports[0]["attachments"]) != 1:
                print(f"{kind}: the tracker holds {[(r['title'], r['attachments']) for r in reports]}\n{run.stderr[-1500:]}")
                return 1
            report = reports[0]
            query = urllib.parse.urlencode({"id": report["id"], "name": report["attachments"][0]["name"]})
            with urllib.request.urlopen(base + "__attachment?" + query, timeout=10) as answer:
                archive = answer.read()
            with zipfile.ZipFile(io.BytesIO(archive)) as packed:
                if not any("Call Stack Information" in packed.read(n).decode("latin-1") for n in packed.namelist()):
                    print(f"{kind}: the attachment holds no report")
                    return 1
            print(f"{kind}: one report, \"{report['title']}\", with the archive")
        finally:
            server.terminate()
            server.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
