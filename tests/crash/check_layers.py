#!/usr/bin/python3
"""Checks that the crash reporter's includes go only down its layers.

usage: check_layers.py CRASH_FOLDER      (exit 0 when every include goes down, 1 otherwise)
       check_layers.py --self-test       (the check finds a planted upward include)
"""
import os
import re
import sys
import tempfile

# What each layer may include besides itself: the layers below it, all the way down.
BELOW = {
    "platform": set(),
    "encodings": set(),
    "x86": {"platform"},
    "capture/stack": {"x86", "platform"},
    "dialogs/protocol": set(),
    "capture/hooking": {"x86", "platform"},
    "capture/options": {"capture/stack", "x86", "platform", "encodings", "minidump"},
    # The minidump's format, writer and reader: the memory reader of x86, platform's ELF files.
    "minidump": {"x86", "platform"},
}
BELOW["capture/modules"] = {"capture/options"} | BELOW["capture/options"]
BELOW["capture/engine"] = {"capture/modules"} | BELOW["capture/modules"]
BELOW["capture/intercept"] = {"capture/engine", "capture/hooking"} | BELOW["capture/engine"]
BELOW["report"] = {"capture/engine", "x86", "encodings", "dialogs/protocol", "minidump"} | BELOW["capture/engine"]
# The dialog helper, a program of its own: only the protocol and the encoders below it.
BELOW["dialogs"] = {"dialogs/protocol", "encodings", "platform"}
# The log, then showing a failure (dialogs, console, web page) and the steps that use both.
BELOW["log"] = {"report"} | BELOW["report"]
BELOW["output"] = {"log", "dialogs/protocol"} | BELOW["log"]
# How a report leaves (sockets, SMTP, the mail program, the web), the bug trackers over it,
# then the delivery that picks the channels.
BELOW["transport"] = {"output", "encodings"} | BELOW["output"]
BELOW["trackers"] = {"transport"} | BELOW["transport"]
BELOW["delivery"] = {"trackers"} | BELOW["trackers"]
# The public headers (include/dz/, included as "dz/..."): plain declarations, nothing below.
BELOW["include"] = set()
# The glue of Qt programs: the public headers over what the reporter offers a program.
BELOW["integrations/qt"] = {"include", "output", "capture/intercept"} | BELOW["output"] | BELOW["capture/intercept"]
# The leak detector: the engine's state and options, the modules' names for its call sites.
BELOW["diagnostics"] = {"capture/engine"} | BELOW["capture/engine"]
BELOW["start"] = ({"capture/intercept", "delivery", "diagnostics", "include"} | BELOW["capture/intercept"] |
                  BELOW["delivery"] | BELOW["diagnostics"])
# The preload form: the whole reporter, and the start-up's gate it answers.
BELOW["preload"] = {"start"} | BELOW["start"]
# The guardian, a program of its own that reports another process: what start uses, without start.
BELOW["guardian"] = {"capture/intercept", "delivery"} | BELOW["capture/intercept"] | BELOW["delivery"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    """The layer a path below crash/ belongs to: the longest layer folder it starts with."""
    best = None
    for layer in BELOW:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def violations(root):
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(folder, name)
            own = os.path.relpath(path, root)
            layer = layer_of(own)
            if layer is None:
                found.append(f"{own}: lies in no layer")
                continue
            with open(path, encoding="utf-8") as source:
                for included in INCLUDE.findall(source.read()):
                    # A public header is reached by its installed name.
                    target = layer_of("include/" + included if included.startswith("dz/") else included)
                    if target is None:
                        found.append(f"{own}: include \"{included}\" is not rooted at crash/ in a layer")
                    elif target != layer and target not in BELOW[layer]:
                        found.append(f"{own}: include \"{included}\" goes up from {layer} to {target}")
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for path, text in {
            "platform/Memory.h": "#pragma once\n",
            "capture/stack/StackList.h": '#include "platform/Memory.h"\n',
            "capture/hooking/Hooking.cpp": '#include "capture/stack/StackList.h"\n',
            "x86/DisAsm.cpp": '#include "DisAsm.h"\n',
        }.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        found = violations(root)
    expected = ['capture/hooking/Hooking.cpp: include "capture/stack/StackList.h" goes up from capture/hooking to capture/stack',
                'x86/DisAsm.cpp: include "DisAsm.h" is not rooted at crash/ in a layer']
    if sorted(found) != sorted(expected):
        print("check_layers: self-test found", found)
        return 1
    print("check_layers: self-test found both planted faults")
    return 0


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if argv[1] == "--self-test":
        return self_test()
    if not os.path.isdir(argv[1]):
        print(f"check_layers: {argv[1]} is not a folder", file=sys.stderr)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    if not found:
        print("check_layers: every include goes down the layers")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
