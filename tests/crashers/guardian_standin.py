#!/usr/bin/python3
"""A stand-in for the guardian dzguard, for the tests of the program's side.

Started as the program starts its guardian (`dzguard --pid PID`, its end of the socket
pair as descriptor 3), it appends to the file $DZGUARD_STANDIN_RECORD one line naming
itself, the program and the descriptors it was given, and one line for each message it
receives (its kind: request, watch or settled; signal, reason, thread, size); it answers
each request and watch "not done" (a request after $DZGUARD_STANDIN_ANSWER_SECONDS, when
set) and ends at the end of file on its socket, as dzguard does.
"""
import os
import socket
import struct
import sys
import time

GUARDIAN_MAGIC = 0x445A4744
REQUEST_HEAD = struct.Struct("<IIiiii")  # magic, version, message, signal, reason, thread
ANSWER = struct.Struct("<Iii")  # magic, message answered, done
REPORT, WATCH, SETTLED = 1, 2, 3


def open_descriptors():
    """The descriptors open now (before this script opens any of its own)."""
    found = []
    for fd in range(1024):
        try:
            os.fstat(fd)
            found.append(fd)
        except OSError:
            pass
    return found


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "--pid" or not sys.argv[2].isdigit():
        print("usage: dzguard --pid PID", file=sys.stderr)
        return 2
    descriptors = open_descriptors()
    record_path = os.environ.get("DZGUARD_STANDIN_RECORD")
    if not record_path:
        print("dzguard stand-in: DZGUARD_STANDIN_RECORD is not set", file=sys.stderr)
        return 2

    def record(line):
        with open(record_path, "a", encoding="utf-8") as out:
            out.write(line + "\n")

    record("started guardian=%d program=%s parent=%d descriptors=%s"
           % (os.getpid(), sys.argv[2], os.getppid(), ",".join(map(str, descriptors))))
    answer_delay = float(os.environ.get("DZGUARD_STANDIN_ANSWER_SECONDS", "0"))
    channel = socket.socket(fileno=3)
    while True:
        data = channel.recv(65536)
        if not data:
            break
        if len(data) < REQUEST_HEAD.size:
            record("short request size=%d" % len(data))
            continue
        magic, version, message, signal, reason, thread = REQUEST_HEAD.unpack_from(data)
        kind = {REPORT: "request", WATCH: "watch", SETTLED: "settled"}.get(message, "message %d" % message)
        record("%s magic=%s version=%d signal=%d reason=%d thread=%d size=%d"
               % (kind, "ok" if magic == GUARDIAN_MAGIC else hex(magic), version, signal, reason, thread, len(data)))
        if message == REPORT and answer_delay > 0:
            time.sleep(answer_delay)  # a guardian still writing its report
        if message != SETTLED:
            channel.send(ANSWER.pack(GUARDIAN_MAGIC, message, 0))
    record("ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
