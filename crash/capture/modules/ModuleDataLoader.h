#pragma once
// Loading a module's crash-reporter data into its modules-list entry.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/modules/ModulesList.h"
#include "capture/stack/OwnDebugData.h"

namespace dz {

// Who is asked for a module's debug-data password when the module itself cannot tell:
// the program's password-request event, wired at start-up; nobody until then.
void SetModulePasswordRequest(std::function<std::string()> ask);

// Options the reporter's own module takes on top of those it carries (the preload
// library's options file and per-user log), applied each time its data is read.
void SetOwnOptionsOverride(std::function<void(TVaviroModuleOptions&)> apply);

// Fills the entry's options (defaults when the module carries no usable data), data
// version, build time and, when wanted, its own debug data with the password check.
void LoadModuleData(TVaviroModuleInfo& module, bool wantDebugData);
// The compact debug data a module file's .dzdebug section holds, mapped, for the debug
// data `reference` its container carries (CompactReference); nothing when the section
// is missing or not of the size the reference gives. Parse() is still to be called.
std::unique_ptr<TOwnDebugData> MapCompactDebugData(const std::string& fileName, const std::string& reference,
                                                   int version, const std::string& password, bool passwordValid);
// The data version of a module's file: from .dzdata, else from an appended block.
std::optional<int> ModuleDataVersion(const std::string& fileName);
// The address of a hooked run-time routine in the module that contains the crash
// reporter (its handle + 4096 + the table's offset); 0 when the table lacks it.
std::uintptr_t FindReporterSymbol(std::uint8_t id);
// How enciphered debug names are read: deciphered with the module's password, or shown
// as "p" + Base64 of their bytes (the reader puts "?" in front) when it is not known.
TNameCodec DebugNameCodec();
// Makes the modules list load every new entry's data this way, with that codec.
void InstallModuleDataLoader();

}  // namespace dz
