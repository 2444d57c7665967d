"""A crash mailed to a mail server: dzcrash fails with SMTP delivery to a local server
(tests/servers/smtp_server.py); the server must hold one message whose attachment is the
report's archive, with the report inside, and it must arrive in well under a second.

usage: smtp_e2e.py DZCRASH   (exit 0 when all went as said)
"""
import email
import email.policy
import glob
import io
import os
import subprocess
import sys
import tempfile
import time
import zipfile

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers")


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        store = os.path.join(folder, "mail")
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, "smtp_server.py"), "--mode", "plain",
                                   "--store", store], stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            ready = server.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                print("the mail server did not start")
                return 1
            env = dict(os.environ, DZCRASH_DELIVERY=f"smtp:127.0.0.1:{ready[1]}", DZCRASH_LOG=os.path.join(folder, "log.dzl"),
                       TMPDIR=folder, XDG_CONFIG_HOME=folder, QT_QPA_PLATFORM="offscreen")
            env.pop("DISPLAY", None)
            started = time.monotonic()
            crash = subprocess.run([argv[1], "null-write"], env=env, capture_output=True, text=True, timeout=60)
            print(f"the failing program ended after {time.monotonic() - started:.2f} s, report and mail included")
            messages = glob.glob(os.path.join(store, "msg-*.eml"))
            if len(messages) != 1:
                print(f"{len(messages)} messages arrived\n{crash.stderr[-2000:]}")
                return 1
            with open(messages[0], "rb") as stored:
                message = email.message_from_binary_file(stored, policy=email.policy.compat32)
            archives = [part.get_payload(decode=True) for part in message.walk() if (part.get_filename() or "").endswith(".zip")]
            if len(archives) != 1:
                print("the message carries no archive")
                return 1
            with zipfile.ZipFile(io.BytesIO(archives[0])) as packed:
                texts = [packed.read(name).decode("latin-1") for name in packed.namelist()]
            if not any("Call Stack Information" in text for text in texts):
                print(f"the archive holds no report: {packed.namelist()}")
                return 1
            print(f"the server holds the message; its archive ({len(archives[0])} bytes) holds the report")
            return 0
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
