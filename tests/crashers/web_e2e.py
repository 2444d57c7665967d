"""A crash sent over the web: dzcrash fails with its report delivered to local servers
(tests/servers): HTTP, HTTPS with the test authority trusted, FTP; each server must hold
exactly the archive that was packed, with the report inside. An HTTPS server whose
certificate nobody vouches for must receive nothing.

usage: web_e2e.py DZCRASH   (exit 0 when all went as said)
"""
import contextlib
import glob
import io
import os
import subprocess
import sys
import tempfile
import zipfile

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers")


@contextlib.contextmanager
def server(script, *args):
    process = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, script), *args], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        ready = process.stdout.readline().split()
        yield int(ready[1]) if len(ready) == 2 and ready[0] == "READY" else 0
    finally:
        process.terminate()
        process.wait(timeout=10)


def crash(dzcrash, folder, delivery, ca=""):
    env = dict(os.environ, DZCRASH_DELIVERY=delivery, DZCRASH_LOG=os.path.join(folder, "log.dzl"), TMPDIR=folder,
               XDG_CONFIG_HOME=folder, QT_QPA_PLATFORM="offscreen", DZCRASH_TRUSTED_CA=ca)
    env.pop("DISPLAY", None)
    return subprocess.run([dzcrash, "null-write"], env=env, capture_output=True, text=True, timeout=60)


def holds_report(archive_bytes):
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as packed:
        return any("Call Stack Information" in packed.read(name).decode("latin-1") for name in packed.namelist())


def main(argv):
    if len(argv) != 2 or not os.access(argv[1], os.X_OK):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        certs = os.path.join(folder, "certs")
        subprocess.run(["sh", os.path.join(SERVERS, "make_cert.sh"), certs], check=True, capture_output=True)
        for scheme, ca in (("http", ""), ("https", os.path.join(certs, "ca.pem"))):
            store = os.path.join(folder, scheme)
            tls = ["--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")] if ca else []
            with server("http_server.py", "--store", store, *tls) as port:
                run = crash(argv[1], folder, f"{scheme}://127.0.0.1:{port}/upload", ca)
                parts = sorted(glob.glob(os.path.join(store, "req-*.part-*")))
                if len(parts) != 1 or not holds_report(open(parts[0], "rb").read()):
                    print(f"{scheme}: the server holds {parts}\n{run.stderr[-2000:]}")
                    return 1
            print(f"{scheme}: the server received the archive with the report")
        store = os.path.join(folder, "untrusted")
        with server("http_server.py", "--store", store, "--cert", os.path.join(certs, "server.pem"),
                    "--key", os.path.join(certs, "server.key")) as port:
            crash(argv[1], folder, f"https://127.0.0.1:{port}/upload")
            if glob.glob(os.path.join(store, "req-*")):
                print("https: a server nobody vouches for received the report")
                return 1
        print("https: a server nobody vouches for received nothing")
        root = os.path.join(folder, "ftp")
        os.makedirs(os.path.join(root, "incoming"))
        with server("ftp_server.py", "--root", root, "--user", "reporter", "--password", "s3cret") as port:
            run = crash(argv[1], folder, f"ftp://reporter:s3cret@127.0.0.1:{port}/incoming")
            uploaded = glob.glob(os.path.join(root, "incoming", "*.zip"))
            if len(uploaded) != 1 or not holds_report(open(uploaded[0], "rb").read()):
                print(f"ftp: the server holds {os.listdir(os.path.join(root, 'incoming'))}\n{run.stderr[-2000:]}")
                return 1
        print("ftp: the server received the archive with the report")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
