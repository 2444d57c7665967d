#pragma once
// dztool minidump FILE.dmp: what a minidump holds (streams, system, failure, threads,
// modules, memory), or a message and exit status 2 when the file is not a sound dump.
int MinidumpCommand(int argc, char** argv);
