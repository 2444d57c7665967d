"""Reads the minidump a crasher's report names with Debian's lldb and compares it with the
report of the same crash.

usage: compare_lldb.py PROGRAM MODE [--frames N] [--from-log] [--env NAME=VALUE]...

The crash runs once; its report (standard error, or the log with --from-log: a report the
guardian process wrote) names the dump beside the log. Then:
- the dump is the owner's alone (mode 0600);
- lldb's backtrace of the failing thread has the report's frames: the same physical frames
  in the same order, each at the report's address (a caller's entry in the report is the
  start of its call instruction, up to 15 bytes before lldb's return address), and one of
  the report's functions for that address among lldb's names for it;
- lldb's registers of the failing thread are the report's CPU section;
- every module lldb lists from the dump whose file is here carries the file's build id,
  and the program, libc and the dynamic loader are among them.
Exit 0 when everything agrees, 1 with the differences, 2 on bad usage.
"""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from compare_gdb import ROW  # noqa: E402  (the report's frame rows, read as gdb's comparison reads them)

LLDB = "/usr/bin/lldb"
REGISTER = re.compile(r"\b(RAX|RBX|RCX|RDX|RSI|RDI|RBP|RSP|R8|R9|R10|R11|R12|R13|R14|R15|RIP|EFLAGS)\s*:\s*([0-9A-F]{16})")
LLDB_FRAME = re.compile(r"^\s*[* ]?\s*frame #(\d+): 0x([0-9a-f]+)(?: (\S+?)`(.*))?$")
LLDB_THREAD = re.compile(r"^\s*[* ]?\s*thread #(\d+): tid = (\d+)")
LLDB_REGISTER = re.compile(r"^\s*(rax|rbx|rcx|rdx|rsi|rdi|rbp|rsp|r8|r9|r10|r11|r12|r13|r14|r15|rip|rflags) = 0x([0-9a-f]+)")
LLDB_IMAGE = re.compile(r"^\[\s*\d+\]\s+([0-9A-F-]+|\s*)\s+0x[0-9a-f]+\s+(\S.*?)\s*$")


def plain_name(name):
    """A function's own name: no parameters, template arguments, offset, file or scopes."""
    name = re.sub(r"\s+at\s+\S+:\d+(:\d+)?$", "", name.strip())
    name = name.split("[inlined]")[-1].strip()  # lldb: "CALLER(...) const [inlined] CALLEE(...)"
    name = re.sub(r"\s*\+\s*\d+$", "", name)
    out, depth = [], 0
    for c in name:
        if c in "<(":
            depth += 1
        elif c in ">)" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    name = re.sub(r"\s+const$", "", "".join(out).strip())
    return name.rsplit("::", 1)[-1].strip()


def run_crash(program, mode, folder, settings):
    env = dict(os.environ)
    env.update(settings)
    env.pop("DISPLAY", None)
    env["DZCRASH_LOG"] = os.path.join(folder, "crash.dzl")
    # In a process group of its own: a crash that hangs is killed with its guardian.
    process = subprocess.Popen([program, mode], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        _, err = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        _, err = process.communicate()
    return err.decode("utf-8", "replace")


def report_text(stderr, folder, from_log):
    if from_log:
        with open(os.path.join(folder, "crash.dzl"), encoding="utf-8", errors="replace") as log:
            return log.read()
    begin = stderr.find("DZREPORT BEGIN")
    end = stderr.find("DZREPORT END", begin)
    return stderr[begin:end] if begin >= 0 and end > begin else ""


def exception_thread(report):
    """The report's exception thread: its id and its rows (address, routine, the whole row)."""
    rows, tid, inside = [], None, False
    for line in report.splitlines():
        header = re.match(r"^\|\*Exception Thread: ID=(\d+);", line)
        if header:
            tid, inside = int(header.group(1)), True
            continue
        if inside and (line.startswith("|Thread:") or line.startswith("|*") or line.startswith("-----")) and rows:
            break
        m = ROW.match(line)
        if inside and m:
            rows.append((int(m.group(1), 16), m.group(5).strip(), line.strip()))
    return tid, rows


def physical_frames(rows):
    """Consecutive rows at one address (inlined levels) as one frame with all their names;
    a row repeated whole (unit and line too) is a recursive call, a frame of its own."""
    frames, levels = [], []
    for row in rows:
        address, name, _ = row
        if frames and frames[-1][0] == address and row not in levels:
            frames[-1][1].add(plain_name(name))
            levels.append(row)
        else:
            frames.append((address, {plain_name(name)}))
            levels = [row]
    return frames


def lldb(dump, program, commands):
    args = [LLDB, "--batch", "--no-lldbinit", "--core", dump, program]
    for command in commands:
        args += ["-o", command]
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
    return result.stdout.decode("utf-8", "replace")


def lldb_threads(text):
    return {int(m.group(2)): int(m.group(1)) for m in map(LLDB_THREAD.match, text.splitlines()) if m}


def lldb_frames(text):
    """lldb's physical frames of the thread: the levels lldb marks "[inlined]" belong to the
    frame of the next level that is not, whose address is the first level's. The crash
    reporter's own frames (its hooks and thread wrapper, in namespace dz) are left out, as
    the report leaves them out."""
    frames, levels = [], []
    for line in text.splitlines():
        m = LLDB_FRAME.match(line)
        if not m:
            continue
        levels.append((int(m.group(2), 16), m.group(4) or ""))
        if "[inlined]" in line:
            continue
        pc, names = levels[0][0], {plain_name(name) for _, name in levels}
        if not levels[-1][1].startswith("dz::"):
            frames.append((pc, names))
        levels = []
    return frames


def same_function(names, lldb_names):
    """One of the report's names among lldb's: aliases of the C library (__GI_raise for
    raise) count as the same; a function lldb has no name for is compared by address only."""
    def bare(name):
        return re.sub(r"^(__GI_|__libc_|_+)", "", name)
    if any(name.startswith("___lldb_unnamed_symbol") or not name for name in lldb_names):
        return True
    return bool({bare(n) for n in names} & {bare(n) for n in lldb_names})


def build_id(path):
    try:
        out = subprocess.run(["readelf", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=30).stdout.decode()
    except (OSError, subprocess.TimeoutExpired):
        return None
    m = re.search(r"Build ID: ([0-9a-f]+)", out)
    return m.group(1).upper() if m else None


def compare_frames(report_frames, lldb_list, limit):
    problems = []
    count = min(limit, len(report_frames))
    if len(lldb_list) < count:
        problems.append("lldb has %d frames, the report %d" % (len(lldb_list), count))
        count = len(lldb_list)
    for i in range(count):
        (address, names), (pc, lldb_names) = report_frames[i], lldb_list[i]
        same_place = address == pc if i == 0 else pc - 15 <= address < pc
        if not same_place:
            problems.append("frame %d: report %X, lldb %X" % (i, address, pc))
        elif not same_function(names, lldb_names):
            problems.append("frame %d at %X: report %s, lldb %s" % (i, address, sorted(names), sorted(lldb_names)))
    return problems


def compare_registers(report, text):
    problems = []
    cpu = report[report.find("Registers:"):]
    ours = {name: int(value, 16) for name, value in REGISTER.findall(cpu[:2000])}
    theirs = {m.group(1): int(m.group(2), 16) for m in map(LLDB_REGISTER.match, text.splitlines()) if m}
    if len(ours) < 18:
        return ["the report's CPU section has %d registers" % len(ours)]
    for name, value in ours.items():
        key = "rflags" if name == "EFLAGS" else name.lower()
        if theirs.get(key) != value:
            problems.append("%s: report %016X, lldb %s" % (name, value, "%016X" % theirs[key] if key in theirs else "none"))
    return problems


def compare_modules(text, program):
    problems, names = [], set()
    for line in text.splitlines():
        m = LLDB_IMAGE.match(line)
        if not m:
            continue
        uuid, path = m.group(1).replace("-", "").strip(), m.group(2)
        names.add(os.path.basename(path))
        if not os.path.isfile(path):
            continue
        expected = build_id(path)
        if expected and uuid != expected:
            problems.append("%s: lldb's build id %s, the file's %s" % (path, uuid or "none", expected))
    for needed in (os.path.basename(program), "libc.so.6", "ld-linux-x86-64.so.2"):
        if needed not in names:
            problems.append("lldb lists no module %s (it lists %s)" % (needed, sorted(names)))
    return problems


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, mode = args[0], args[1]
    limit = int(args[args.index("--frames") + 1]) if "--frames" in args else 24
    from_log = "--from-log" in args
    settings = dict(args[i + 1].split("=", 1) for i, a in enumerate(args) if a == "--env" and i + 1 < len(args))
    with tempfile.TemporaryDirectory() as folder:
        report = report_text(run_crash(program, mode, folder, settings), folder, from_log)
        m = re.search(r"File\s*: (\S+\.dmp)", report)
        if not m:
            print("the report names no minidump:\n" + report[:3000])
            return 1
        dump = m.group(1)
        if not os.path.isfile(dump):
            print("the dump %s the report names is not there" % dump)
            return 1
        problems = []
        if stat.S_IMODE(os.stat(dump).st_mode) != 0o600:
            problems.append("the dump's mode is %o, not 600" % stat.S_IMODE(os.stat(dump).st_mode))
        tid, rows = exception_thread(report)
        if tid is None or not rows:
            print("no exception thread in the report:\n" + report[:3000])
            return 1
        listing = lldb(dump, program, ["thread list", "image list"])
        index = lldb_threads(listing).get(tid)
        if index is None:
            print("lldb shows no thread %d:\n%s" % (tid, listing))
            return 1
        # lldb --batch echoes every command before their outputs: one command a run where
        # outputs could be mixed up.
        backtrace = lldb(dump, program, ["thread backtrace -c %d %d" % (limit + 16, index)])
        registers = lldb(dump, program, ["thread select %d" % index, "register read"])
        problems += compare_frames(physical_frames(rows), lldb_frames(backtrace), limit)
        problems += compare_registers(report, registers)
        problems += compare_modules(listing, program)
        if problems:
            print("\n".join(problems))
            print("--- lldb\n" + listing[:4000] + "\n" + backtrace[:6000] + "\n" + registers[:3000])
            return 1
        print("%s: lldb reads the dump as the report: %d frames, the registers, the modules" %
              (mode, min(limit, len(rows))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
