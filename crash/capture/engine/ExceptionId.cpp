/*
 * Builds the four-digit failure identifier as a CRC-16/XMODEM over the application, module and
 * failure names and the first thread's line-level stack entries.
 */
#include "capture/engine/ExceptionId.h"

#include <cstdio>

namespace dz {

std::uint16_t Crc16Xmodem(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    // Processes each byte most significant bit first; the standard check value over "123456789" is
    // 0x31C3.
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::string ComputeExceptionId(const std::string& applicationName, const std::string& moduleName,
                               const std::string& failureType, const TVaviroStackList& stack) {
  std::string input = applicationName + moduleName + failureType;
  for (std::size_t i = 0; i < stack.Count(); ++i) {
    const TStackEntry& e = stack[i];
    // Skips other threads' entries and entries without line information.
    if (e.Kind != TEntryKind::Line || e.Thread != stack[0].Thread) continue;
    input += e.UnitText + e.ClassText + e.RoutineText + std::to_string(e.RoutineLine);
  }
  char id[8];
  // "%04X" zero-pads the result, so 0xA3 prints as "00A3".
  std::snprintf(id, sizeof id, "%04X", Crc16Xmodem(input));
  return id;
}

}  // namespace dz
