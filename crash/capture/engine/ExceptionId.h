#pragma once
// The failure identifier: the key by which the log recognises a repeated failure.
#include <cstdint>
#include <string>

#include "capture/stack/StackList.h"

namespace dz {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final xor.
std::uint16_t Crc16Xmodem(const std::string& bytes);

// Four upper-case hexadecimal digits of the CRC over the application name, the module
// name, the failure type and, for each entry with full line information of the first
// entry's thread, unit + class + procedure + the line offset in its procedure.
std::string ComputeExceptionId(const std::string& applicationName, const std::string& moduleName,
                               const std::string& failureType, const TVaviroStackList& stack);

}  // namespace dz
