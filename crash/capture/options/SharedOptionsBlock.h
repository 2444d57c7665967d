#pragma once
// The block through which a module publishes its current options to the other
// modules of the process: named by the process id and the module handle, it holds a
// 32-bit size S and S bytes: 1 and the options stream, or a single 0 before any
// options are published.
#include <sys/types.h>

#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

std::string SharedOptionsBlockName(pid_t pid, TModuleHandle handle);
// Makes the block afresh (an earlier one of this user is replaced); another user's block
// of that name is left alone and nothing is published: a warning says so.
void PublishSharedOptions(const TVaviroModuleOptions& o, TModuleHandle handle);
// True when the block holds options and they were read into `o`. Only a block of this
// user that nobody else may open is read; any other is ignored with a warning.
bool ReadSharedOptions(TVaviroModuleOptions& o, TModuleHandle handle);
// The same for the block another process `pid` published (its guardian reads it).
bool ReadSharedOptionsOf(TVaviroModuleOptions& o, pid_t pid, TModuleHandle handle);
// Where those warnings go: one line on standard error unless a sink is set (null
// restores that).
using TSharedOptionsWarning = void (*)(const std::string& message);
void SetSharedOptionsWarning(TSharedOptionsWarning sink);
// The empty block a module starts with, and its removal at the end.
void CreateEmptySharedOptions(TModuleHandle handle);
void RemoveSharedOptions(TModuleHandle handle);
// Removes the blocks left by processes of this system that ended without removing them.
void RemoveStaleSharedOptions();
// A fatal failure is being reported and the process ends after it: the blocks stay as
// published (the options in memory may be what the failure damaged, and the guardian
// reads the published ones). Any context, a signal handler's too.
void KeepSharedOptions();
// Publishes the crash reporter's own options on every change and reads them back.
void InstallSharedOptionsBlock();

}  // namespace dz
