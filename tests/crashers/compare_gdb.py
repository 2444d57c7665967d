"""Compares the exception thread's call stack in a crasher's report with gdb's backtrace
of the same crash.

usage: compare_gdb.py PROGRAM MODE [--frames N] [--from-log]

Both runs go without address randomisation, so addresses agree. The report must list
gdb's physical frames in gdb's order, nothing between them: each at gdb's address (a
caller's entry is the start of its call instruction, up to 15 bytes before gdb's return
address); a tail call gdb infers from debug information leaves no frame on the stack
and is not expected. Where the program's own debug data describes the frame, every inlined level
must carry gdb's function, file and line. Frames of the crash reporter's own code (its
hooks) are left out of gdb's list, as the report leaves them out; for a C++ throw gdb
stops in __cxa_throw, which is left out too. Where a stack overflow faults depends on
where the stack starts, which the environment's size moves between the two runs: there
the innermost frame must be gdb's function, not gdb's address. Exit 0 when they agree, 1
with the differences, 2 on bad usage. With --from-log the report is read from the log the
run wrote rather than from standard error (a report the guardian process wrote).
"""
import os
import re
import subprocess
import sys
import tempfile

THROW_MODES = {"throw", "thread-throw", "qt-throw", "caught-throw"}
# Modes whose faulting instruction differs from run to run: the innermost frame is
# compared by its function only.
MOVING_FAULT_MODES = {"stack-overflow"}
ROW = re.compile(r"^\|([0-9A-F]{8,16})\|([^|]*)\|([^|]*)\|([^|]*)\|([^|]*)\|([^|]*)\|\s*$")


def without_templates(name):
    out, depth = [], 0
    for c in name:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def plain_name(name):
    """The function's own name: no template arguments, parameters, offset or scopes."""
    name = re.sub(r"\+0x[0-9a-f]+$", "", name.strip())
    name = without_templates(name).strip()
    if name.endswith(")") and not name.endswith("operator()"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                name = name[:i]
                break
    for separator in ("::", "."):
        if separator in name and not name.endswith("operator()"):
            name = name.rsplit(separator, 1)[1]
        elif name.endswith("operator()"):
            name = "operator()"
    return name.strip()


# Run inside gdb: every frame with its kind, pc, function, file and line.
FRAME_LISTER = r"""
import gdb
kinds = {gdb.NORMAL_FRAME: "normal", gdb.INLINE_FRAME: "inline", gdb.TAILCALL_FRAME: "tailcall",
         gdb.SIGTRAMP_FRAME: "sigtramp"}
frame, count = gdb.selected_frame(), 0
while frame is not None and count < LIMIT:
    sal = frame.find_sal()
    path = sal.symtab.filename if sal.symtab else ""
    print("DZFRAME|%s|%d|%s|%s|%d" % (kinds.get(frame.type(), "other"), frame.pc(), frame.name() or "??", path, sal.line))
    frame, count = frame.older(), count + 1
"""


def gdb_frames(program, mode, frames, env):
    """gdb's frames of the failing thread, grouped by physical frame (innermost level
    first). A tail-call frame gdb infers from the callers' debug information has no
    frame on the stack of its own and is left out."""
    commands = ["set pagination off", "set backtrace past-main on", "set backtrace past-entry on",
                "handle all nostop pass noprint", "handle SIGSEGV SIGFPE SIGABRT SIGBUS SIGILL stop print"]
    if mode in THROW_MODES:
        commands.append("catch throw")
    commands.append("run")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(FRAME_LISTER.replace("LIMIT", str(frames * 4)))
    args = ["gdb", "-q", "-batch", "-nx"]
    for c in commands:
        args += ["-ex", c]
    try:
        result = subprocess.run(args + ["-x", script.name, "--args", program, mode], capture_output=True, text=True,
                                env=env, timeout=240)
    finally:
        os.remove(script.name)
    groups, group = [], []
    for line in result.stdout.splitlines():
        if not line.startswith("DZFRAME|"):
            continue
        _, kind, pc, name, path, line_no = line.split("|", 5)
        if kind == "tailcall":
            continue
        group.append({"pc": int(pc), "name": name, "file": os.path.basename(path), "path": path,
                      "line": int(line_no)})
        if kind != "inline":
            groups.append(group)
            group = []
    return groups, result.stdout + result.stderr


def report_frames(program, mode, env, from_log=False):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log.dzl")
        run_env = dict(env, DZCRASH_LOG=log)
        result = subprocess.run(["setarch", "x86_64", "-R", program, mode], capture_output=True, text=True,
                                env=run_env, timeout=120)
        text = result.stderr
        if from_log:
            with open(log, encoding="utf-8", errors="replace") if os.path.exists(log) else open(os.devnull) as f:
                text = f.read()
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("|*Exception Thread")), None)
    if start is None:
        return None, text
    rows = []
    for line in lines[start + 2:]:
        m = ROW.match(line)
        if not m:
            break
        address, module, unit, cls, routine, where = (g.strip() for g in m.groups())
        line_no = int(where.split("[")[0]) if where else 0
        rows.append({"address": int(address, 16), "module": module, "unit": unit, "name": routine, "class": cls,
                     "line": line_no})
    # Inlined levels share their frame's address; a row repeated whole is a recursive call.
    groups = []
    for r in rows:
        if groups and groups[-1][0]["address"] == r["address"] and r not in groups[-1]:
            groups[-1].append(r)
        else:
            groups.append([r])
    return groups, text


def same_function(a, b):
    """Names of one function: a C library routine may be named by its public name or by
    an internal alias of the same address ("raise" and "__GI_raise", "clone3" and "__clone3")."""
    def bare(name):
        return re.sub(r"^(__GI_)?_*", "", plain_name(name))
    return bare(a) == bare(b)


def compare(gdb_groups, own_groups, frames, innermost_moves=False):
    problems = []
    count = min(len(gdb_groups), frames)
    if len(own_groups) < count or (len(gdb_groups) <= frames and len(own_groups) != len(gdb_groups)):
        problems.append(f"{len(own_groups)} frames in the report, gdb has {len(gdb_groups)}")
    for i in range(min(count, len(own_groups))):
        want, have = gdb_groups[i], own_groups[i]
        pc = want[-1]["pc"]
        address = have[0]["address"]
        if i == 0 and innermost_moves:
            if not same_function(want[0]["name"], have[0]["name"]):
                problems.append(f"frame 0: {have[0]['name']}, gdb {want[0]['name']}")
            continue
        if not (address == pc or 0 < pc - address <= 15):
            problems.append(f"frame {i}: address {address:#x}, gdb {pc:#x} ({want[0]['name']})")
            continue
        if not want[0]["line"] or not have[0]["line"]:
            continue  # no line information on one side (a system library): the address decides
        if len(want) != len(have):
            problems.append(f"frame {i}: {len(have)} inlined levels, gdb has {len(want)}: "
                            f"{[h['name'] for h in have]} / {[w['name'] for w in want]}")
            continue
        for level, (w, h) in enumerate(zip(want, have)):
            if not same_function(w["name"], h["name"]) or w["file"] != h["unit"] or w["line"] != h["line"]:
                problems.append(f"frame {i}.{level}: {h['name']} {h['unit']}:{h['line']}, "
                                f"gdb {w['name']} {w['file']}:{w['line']}")
    return problems


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    program, mode = argv[1], argv[2]
    frames = int(argv[argv.index("--frames") + 1]) if "--frames" in argv else 64
    if not os.access(program, os.X_OK):
        print(f"compare_gdb.py: {program} is not an executable program", file=sys.stderr)
        return 2
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    groups, gdb_text = gdb_frames(program, mode, frames, env)
    if not groups:
        print(f"gdb gave no backtrace:\n{gdb_text[-3000:]}")
        return 1
    if mode in THROW_MODES:
        throw = next((i for i, g in enumerate(groups) if plain_name(g[0]["name"]) == "__cxa_throw"), None)
        if throw is not None:
            groups = groups[throw + 1:]
    # The crash reporter's own frames (its hooks and thread wrapper) never show in a report.
    groups = [g for g in groups if "/crash/" not in g[0]["path"]]
    own, report = report_frames(program, mode, env, "--from-log" in argv)
    if own is None:
        print(f"no exception thread block in the report:\n{report[-3000:]}")
        return 1
    problems = compare(groups, own, frames, mode in MOVING_FAULT_MODES)
    for i, g in enumerate(groups[:frames]):
        names = " <- ".join(f"{f['name'][:60]} {f['file']}:{f['line']}" for f in g)
        print(f"gdb  {i:2} {g[-1]['pc']:#014x} {names}")
    for i, g in enumerate(own[:frames]):
        names = " <- ".join(f"{r['name'][:60]} {r['unit']}:{r['line']}" for r in g)
        print(f"own  {i:2} {g[0]['address']:#014x} {names}")
    if problems:
        print("differences:\n  " + "\n  ".join(problems))
        return 1
    print(f"{mode}: the report's {min(len(groups), frames)} frames are gdb's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
