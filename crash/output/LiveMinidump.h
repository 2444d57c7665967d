#pragma once
// The minidump of the failure in hand, written beside the log as "<program>-<id>.dmp"
// for debuggers and crash services, and named in the report. The guardian writes one the
// same way for the process it reports.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "capture/engine/Engine.h"
#include "minidump/MinidumpContent.h"
#include "report/ReportBuilder.h"

namespace dz {

// The dump's path: the log's folder, the program's file name and the failure's identifier.
std::string MinidumpPathOf(const TVaviroModuleOptions& o, const std::string& programPath, const std::string& id);

// The address a dump's exception names: the faulting address of a fault, else the
// instruction the signal came at.
std::uint64_t FaultAddressOf(const siginfo_t& info, const ucontext_t& context);

// The /proc texts of process `pid` (maps, status, command line, environment) and of the
// machine (cpuinfo, os-release) into `content`, each read with a size cap.
void ReadProcessTexts(pid_t pid, TMinidumpContent& content);

// How many dumps of one program its log's folder keeps: the newest.
inline constexpr std::size_t MinidumpsKept = 10;

// Writes `content` to `path` owner-only, never through a link, then lets the folder keep
// only the newest MinidumpsKept dumps of the program; false with the reason.
bool WriteMinidumpFile(const TMinidumpContent& content, const std::string& path, std::string& error);

// Removes all but the newest `keep` dumps of the program `program` (file name) from
// `folder`: this user's regular files named "<program>-<hex identifier>.dmp". Links, other
// users' files and other programs' dumps are left alone.
void PruneMinidumps(const std::string& folder, const std::string& program, std::size_t keep);

// Adds the block that names the dump to the report's texts (and to `recordText`, the
// copy the failure's record carries).
void NameMinidumpInReport(TReportTexts& texts, std::string& recordText, const std::string& path);

// The dump of the failure `record` describes, from the live process: the failing thread
// (its registers at the failure; a throw's stack as the raise hook copied it), the
// threads stopped for their stacks, and memory read through the fault-safe reader.
// Runs on a reporter thread while the failing thread is stopped. The path written, or
// empty (MinidumpKind None, or the write failed: a warning says why).
std::string WriteLiveMinidump(const TVaviroExceptionRecord& record);

}  // namespace dz
