#pragma once
// The serialised form of an options object: little-endian scalars of fixed widths,
// strings as a 32-bit length and their bytes masked with one key byte, no header.
// Reading follows a process-wide stream version, so older streams still load.
#include <cstdint>
#include <iosfwd>

#include "capture/options/ModuleOptions.h"
#include "capture/stack/OwnDebugData.h"  // OptionsStreamKey: every byte of a stored string is combined with it

namespace dz {

inline constexpr int CurrentOptionsStreamVersion = 6101;

// The version the next read follows (the container sets it from its header).
void SetOptionsStreamVersion(int version);
int OptionsStreamVersion();

void WriteOptionsStream(const TVaviroModuleOptions& o, std::ostream& out);
// Throws std::runtime_error("Stream read error") when the stream ends early.
void ReadOptionsStream(TVaviroModuleOptions& o, std::istream& in);
// Makes SaveToStream and LoadFromStream use this format.
void InstallOptionsStream();

}  // namespace dz
