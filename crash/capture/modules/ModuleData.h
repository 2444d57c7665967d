#pragma once
// The crash-reporter data a module carries: a header (magic, version, compilation
// time), the leak bytes, the table of hooked run-time routines, the compressed
// options stream, a password check block and the compressed own debug data. It sits
// in the module's .dzdata section, or in a block appended to its file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dz {

inline constexpr std::uint32_t ModuleDataMagic = 0x100FAB10;
inline constexpr std::uint32_t ModuleDataMagicOld = 0x000FAB10;
inline constexpr int CurrentModuleDataVersion = 6101;

struct TReporterSymbol {
  std::uint8_t Id = 0;
  std::uint32_t CodeOffset = 0;  // the routine lies at module handle + 4096 + offset
  std::uint32_t Size = 0;
};

struct TModuleData {
  int Version = CurrentModuleDataVersion;
  double BuildTime = 0;  // days since 30 December 1899, UTC
  std::uint8_t LeakBytes[2] = {0, 0};
  std::vector<TReporterSymbol> Symbols;
  std::string Options;   // the options stream, inflated
  bool HasCheckBlock = false;
  std::uint8_t CheckBlock[4] = {0, 0, 0, 0};
  std::string DebugData;  // without its length word
};

// The raw version word normalised: 600-602 stand for 6000-6002.
int NormaliseDataVersion(int raw);

// Parses the data of a .dzdata section; nothing when the magic is unknown, the
// version is newer than this build's, or the data is truncated or corrupt.
std::optional<TModuleData> ParseModuleData(const std::string& bytes, bool wantDebugData = true);
// Only the table of hooked routines, read from the header on.
std::vector<TReporterSymbol> ParseReporterSymbols(const std::string& bytes);
// The data block appended to a file's contents (the file ends with its length and a magic).
std::optional<TModuleData> ParseAppendedData(const std::string& fileTail);
// The length of the block an appended-data trailer (a file's last 8 bytes) announces;
// 0 when those bytes are no such trailer.
std::size_t AppendedBlockLength(const std::string& trailer);

// The section contents of the current version, with the check block made from `password`.
std::string BuildModuleData(const TModuleData& data, const std::string& password);
// The check block for a password: the magic enciphered.
void MakeCheckBlock(const std::string& password, std::uint8_t block[4]);
bool CheckPassword(const std::string& password, const std::uint8_t block[4]);

// The most a module's compressed parts may inflate to. A real options stream is tens of
// kilobytes and real debug data some megabytes (the largest program of this build carries
// about 20 MiB); a damaged or hostile module asking for more is read as having no data,
// so that it cannot take all memory from the process that reads it.
inline constexpr std::size_t MaxInflatedOptions = std::size_t(16) << 20;
inline constexpr std::size_t MaxInflatedDebugData = std::size_t(256) << 20;

// zlib compression helpers; Inflate returns nothing for a corrupt stream or one that
// inflates to more than `limit` bytes.
std::string Deflate(const std::string& data);
std::optional<std::string> Inflate(const std::string& data, std::size_t limit, std::size_t* consumed = nullptr);

}  // namespace dz
