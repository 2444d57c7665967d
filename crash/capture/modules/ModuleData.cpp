/*
 * Reads and writes the binary block a module carries. It holds a little-endian header (magic,
 * version word, build time as raw double bits), two leak bytes from version 6000, a table of
 * 9-byte symbol entries, a length-prefixed zlib options stream, a 4-byte password check block and
 * a compressed debug stream. TCursor does every bounded read and throws on running out; each
 * public parser catches that and returns nothing or what it has. Versions below 500 and appended
 * blocks hold instead one stream whose options part must be parsed just to find where it ends.
 * BuildModuleData always writes the current layout.
 */
#include "capture/modules/ModuleData.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "encodings/NameCipher.h"
#include "capture/options/OptionsStream.h"

namespace dz {

namespace {
// Little-endian reading that throws at the end of the data.
class TCursor {
 public:
  // Holds a reference, so the string must outlive the cursor; the parsers below keep both in one
  // scope.
  TCursor(const std::string& data, std::size_t at = 0) : data_(data), at_(at) {}
  std::uint64_t U(int width) {
    Need(static_cast<std::size_t>(width));
    std::uint64_t v = 0;
    // Byte i fills bits 8i to 8i+7, so bytes 01 02 03 04 read with width 4 give 0x04030201.
    for (int i = 0; i < width; ++i) v |= std::uint64_t(static_cast<std::uint8_t>(data_[at_ + i])) << (8 * i);
    at_ += static_cast<std::size_t>(width);
    return v;
  }
  double Double() {
    const std::uint64_t bits = U(8);
    double d;
    // memcpy reinterprets the eight bytes as a double without breaking aliasing rules;
    // BuildModuleData stores the same bits.
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string Bytes(std::size_t n) {
    Need(n);
    std::string s = data_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::string Rest() const { return data_.substr(at_); }
  void Skip(std::size_t n) { Need(n), at_ += n; }
  std::size_t At() const { return at_; }

 private:
  void Need(std::size_t n) const {
    // Compares against the space left rather than at_ + n, so a huge corrupt length cannot wrap
    // around and pass.
    if (n > data_.size() - at_) throw std::runtime_error("truncated module data");
  }
  const std::string& data_;
  std::size_t at_;
};

void PutU(std::string& out, std::uint64_t v, int width) {
  // Low byte first, the inverse of TCursor::U; bits above the width are dropped.
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i));
}

bool KnownMagic(std::uint32_t m) { return m == ModuleDataMagic || m == ModuleDataMagicOld; }

// The options stream followed by a 32-bit length and the debug data. The stream
// has no length of its own, so it is read once to find where it ends.
void ReadOptionsAndDebug(const std::string& content, TModuleData& d, bool wantDebugData) {
  TVaviroModuleOptions scratch("");
  std::istringstream in(content);
  // The options stream layout depends on a global version, so the data's version is set for this
  // read and the previous one restored on both the normal and the throwing path.
  const int saved = OptionsStreamVersion();
  SetOptionsStreamVersion(d.Version);
  try {
    ReadOptionsStream(scratch, in);
  } catch (...) {
    SetOptionsStreamVersion(saved);
    throw;
  }
  SetOptionsStreamVersion(saved);
  // The stream stops just past the options; that prefix becomes d.Options and the 4-byte debug
  // length follows it.
  const std::size_t end = static_cast<std::size_t>(in.tellg());
  d.Options = content.substr(0, end);
  TCursor c(content, end);
  const std::size_t length = c.U(4);
  const std::string debug = c.Bytes(length);
  // The debug bytes are still bounds-checked when unwanted, so a truncated block fails either way.
  if (wantDebugData) d.DebugData = debug;
}
}  // namespace

// 600 gives 6000 and 602 gives 6002; 599 and 603 pass through unchanged.
int NormaliseDataVersion(int raw) { return raw >= 600 && raw <= 602 ? 6000 + raw % 600 : raw; }

std::string Deflate(const std::string& data) {
  // compressBound is zlib's worst-case output size; the buffer is shrunk to the real size
  // afterwards.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

std::optional<std::string> Inflate(const std::string& data, std::size_t limit, std::size_t* consumed) {
  // avail_in is a uInt, so larger input could not be handed to zlib in one piece.
  if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;  // no module data is that large
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - z.avail_out;
    // out.size() never exceeds limit, so the subtraction cannot wrap; with a 16 MiB limit, a 16
    // KiB chunk arriving at 16 MiB − 1 KiB ends the read.
    if (produced > limit - out.size()) {
      result = Z_MEM_ERROR;  // more than any real module holds: read as corrupt
      break;
    }
    out.append(buffer, produced);
    // No progress possible and no input left means the stream is cut short; result stays
    // Z_BUF_ERROR and nothing is returned.
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // Set even when inflating fails, counting the input bytes zlib took.
  if (consumed) *consumed = data.size() - z.avail_in;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

void MakeCheckBlock(const std::string& password, std::uint8_t block[4]) {
  // The magic's bytes in little-endian order, enciphered with the password; CheckPassword
  // deciphers and compares.
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(ModuleDataMagic >> (8 * i));
  TNameCipher(password).Encipher(block, 4);
}

bool CheckPassword(const std::string& password, const std::uint8_t block[4]) {
  std::uint8_t plain[4];
  std::memcpy(plain, block, 4);
  TNameCipher(password).Decipher(plain, 4);
  const std::uint32_t m = std::uint32_t(plain[0]) | std::uint32_t(plain[1]) << 8 | std::uint32_t(plain[2]) << 16 |
                          std::uint32_t(plain[3]) << 24;
  // A password is accepted when the block deciphers to either known magic.
  return KnownMagic(m);
}

std::optional<TModuleData> ParseModuleData(const std::string& bytes, bool wantDebugData) {
  try {
    TCursor c(bytes);
    if (!KnownMagic(static_cast<std::uint32_t>(c.U(4)))) return std::nullopt;
    TModuleData d;
    d.Version = NormaliseDataVersion(static_cast<int>(c.U(2)));
    // A version newer than this build's has an unknown layout and is rejected rather than misread.
    if (d.Version > CurrentModuleDataVersion) return std::nullopt;
    d.BuildTime = c.Double();
    if (d.Version < 500) {
      // One stream (compressed from version 450) of options, length and debug data.
      std::string content = c.Rest();
      if (d.Version >= 450) {
        const auto inflated = Inflate(content, MaxInflatedDebugData);
        if (!inflated || inflated->empty()) return std::nullopt;
        content = *inflated;
      }
      ReadOptionsAndDebug(content, d, wantDebugData);
      return d;
    }
    if (d.Version >= 6000) {
      d.LeakBytes[0] = static_cast<std::uint8_t>(c.U(1));
      d.LeakBytes[1] = static_cast<std::uint8_t>(c.U(1));
    }
    const std::size_t symbols = c.U(4);
    for (std::size_t end = c.At() + symbols; c.At() + 9 <= end;)
      d.Symbols.push_back({static_cast<std::uint8_t>(c.U(1)), static_cast<std::uint32_t>(c.U(4)),
                           static_cast<std::uint32_t>(c.U(4))});
    if (symbols % 9) c.Skip(symbols % 9);
    const std::size_t optionsSize = c.U(4);
    const auto options = Inflate(c.Bytes(optionsSize), MaxInflatedOptions);
    if (!options || options->empty()) return std::nullopt;
    d.Options = *options;
    // Returning before the check block lets a section cut short after the options still give its
    // options.
    if (!wantDebugData) return d;
    const std::string check = c.Bytes(4);
    std::memcpy(d.CheckBlock, check.data(), 4);
    d.HasCheckBlock = true;
    const std::string rest = c.Rest();
    // A block ending at the check block has no debug data and is still valid.
    if (rest.empty()) return d;
    const auto debug = Inflate(rest, MaxInflatedDebugData);
    if (!debug || debug->empty()) return std::nullopt;
    TCursor dc(*debug);
    // The inflated debug stream begins with its own 4-byte length; bytes after that length are
    // ignored.
    d.DebugData = dc.Bytes(dc.U(4));
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads only as far as the symbol table, inflating nothing, and accepts only the layout of
// versions 500 and above.
std::vector<TReporterSymbol> ParseReporterSymbols(const std::string& bytes) {
  std::vector<TReporterSymbol> symbols;
  try {
    TCursor c(bytes);
    if (!KnownMagic(static_cast<std::uint32_t>(c.U(4)))) return {};
    const int version = NormaliseDataVersion(static_cast<int>(c.U(2)));
    if (version < 500 || version > CurrentModuleDataVersion) return {};
    // Skips the 8-byte build time, then the two leak bytes that exist from version 6000.
    c.Skip(8);
    if (version >= 6000) c.Skip(2);
    const std::size_t size = c.U(4);
    for (std::size_t end = c.At() + size; c.At() + 9 <= end;)
      symbols.push_back({static_cast<std::uint8_t>(c.U(1)), static_cast<std::uint32_t>(c.U(4)),
                         static_cast<std::uint32_t>(c.U(4))});
  } catch (const std::exception&) {
  }
  // On truncation the entries read before it are still returned.
  return symbols;
}

std::size_t AppendedBlockLength(const std::string& trailer) {
  // The trailer is a 4-byte block length followed by the magic.
  if (trailer.size() != 8) return 0;
  try {
    TCursor end(trailer, 0);
    const std::size_t length = end.U(4);
    return KnownMagic(static_cast<std::uint32_t>(end.U(4))) ? length : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<TModuleData> ParseAppendedData(const std::string& tail) {
  try {
    if (tail.size() < 8) return std::nullopt;
    TCursor end(tail, tail.size() - 8);
    const std::size_t length = end.U(4);
    if (!KnownMagic(static_cast<std::uint32_t>(end.U(4))) || length > tail.size() - 8) return std::nullopt;
    // The block sits directly before its trailer and begins with the version word; it carries no
    // magic of its own.
    const std::string block = tail.substr(tail.size() - 8 - length, length);
    TCursor c(block);
    TModuleData d;
    d.Version = NormaliseDataVersion(static_cast<int>(c.U(2)));
    if (d.Version > CurrentModuleDataVersion) return std::nullopt;
    d.BuildTime = c.Double();
    ReadOptionsAndDebug(c.Rest(), d, true);
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string BuildModuleData(const TModuleData& d, const std::string& password) {
  std::string out;
  PutU(out, ModuleDataMagic, 4);
  // The current version is written whatever d.Version holds, so the leak bytes are always present.
  PutU(out, CurrentModuleDataVersion, 2);
  std::uint64_t time;
  std::memcpy(&time, &d.BuildTime, sizeof time);
  PutU(out, time, 8);
  out += static_cast<char>(d.LeakBytes[0]);
  out += static_cast<char>(d.LeakBytes[1]);
  // The table length is stored in bytes, 9 per entry, matching the reader's loop.
  PutU(out, d.Symbols.size() * 9, 4);
  for (const TReporterSymbol& s : d.Symbols) {
    PutU(out, s.Id, 1);
    PutU(out, s.CodeOffset, 4);
    PutU(out, s.Size, 4);
  }
  const std::string options = Deflate(d.Options);
  PutU(out, options.size(), 4);
  out += options;
  std::uint8_t check[4];
  MakeCheckBlock(password, check);
  out.append(reinterpret_cast<const char*>(check), 4);
  std::string debug;
  PutU(debug, d.DebugData.size(), 4);
  debug += d.DebugData;
  // The debug stream has no outer length; the reader inflates everything after the check block.
  return out + Deflate(debug);
}

}  // namespace dz
