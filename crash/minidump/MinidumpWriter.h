#pragma once
// Writes a minidump (MinidumpFormat.h) from what was gathered about a failing process
// (MinidumpContent.h): the system, the process id, the failure, every thread with its
// registers and stack, the loaded ELF modules with their build ids, the memory around the
// failure and the /proc texts (the environment's secrets removed).
//
// Runs on a reporter thread, or in the guardian for the process it seized, never in a
// signal handler: it reads /proc texts already taken, parses them and allocates, though
// only small amounts bounded by the texts and the number of threads and mappings. The
// memory the dump carries is never held whole: it is read through the content's memory
// reader into a fixed buffer and written from there, the file written front to back.
#include <string>

#include "minidump/MinidumpContent.h"

namespace dz {

// Writes the dump to `fd` (from its current position, which should be the start of a new
// file). False with `error` set when nothing is to be written (Kind None), when the
// content has no failing thread among its threads or no memory reader, or when a write
// fails (then `error` holds the system's reason).
bool WriteMinidump(int fd, const TMinidumpContent& content, std::string& error);

// The environment's NUL-separated "NAME=value" entries with the value of every variable
// whose upper-cased name holds PASS, SECRET, TOKEN, KEY, CREDENTIAL, AUTH, COOKIE or
// SESSION replaced by "<removed>"; the dump carries this text.
std::string EnvironmentWithoutSecrets(const std::string& environment);

}  // namespace dz
