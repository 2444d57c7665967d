#pragma once
// Loading a module's crash-reporter data into its modules-list entry.
#include <optional>

#include "ModulesList.h"

// Fills the entry's options (defaults when the module carries no usable data), data
// version, build time and, when wanted, its own debug data with the password check.
void LoadModuleData(TVaviroModuleInfo& module, bool wantDebugData);
// The data version of a module's file: from .dzdata, else from an appended block.
std::optional<int> ModuleDataVersion(const std::string& fileName);
// The address of a hooked run-time routine in the module that contains the crash
// reporter (its handle + 4096 + the table's offset); 0 when the table lacks it.
std::uintptr_t FindReporterSymbol(std::uint8_t id);
// Makes the modules list load every new entry's data this way.
void InstallModuleDataLoader();
