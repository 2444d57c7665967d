#include "capture/modules/ModuleDataLoader.h"
#include "capture/options/OptionsIni.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "encodings/Base64.h"
#include "platform/ElfSymbols.h"
#include "platform/MappedFileRange.h"
#include "capture/stack/CompactDebugFormat.h"
#include "platform/Modules.h"
#include "capture/modules/ModuleData.h"
#include "encodings/NameCipher.h"
#include "capture/options/OptionsStream.h"
#include "capture/stack/OwnDebugData.h"
#include "capture/options/SharedOptionsBlock.h"

namespace dz {

namespace {
constexpr std::streamoff MaxAppendedBlock = 64 << 20;

// The end of a file that holds an appended data block: its trailer is read first, so a
// file without one (most libraries, some of them tens of megabytes) costs 8 bytes, not a
// copy of its end. This runs while a failure is processed, from the crash arena.
std::string FileTail(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  if (size < 8) return {};
  std::string trailer(8, '\0');
  f.seekg(size - 8);
  if (!f.read(trailer.data(), 8)) return {};
  const auto length = static_cast<std::streamoff>(AppendedBlockLength(trailer));
  if (length == 0 || length > MaxAppendedBlock || length + 8 > size) return {};
  std::string tail(static_cast<std::size_t>(length + 8), '\0');
  f.seekg(size - length - 8);
  f.read(tail.data(), length + 8);
  return f ? tail : std::string();
}

std::optional<TModuleData> ReadData(const std::string& fileName, bool wantDebugData) {
  std::string section;
  if (ReadElfSection(fileName, ".dzdata", &section)) return ParseModuleData(section, wantDebugData);
  return ParseAppendedData(FileTail(fileName));
}

}  // namespace

// The container's debug data names a section of the size it gives: the compact debug
// data, mapped rather than read so that a lookup reads only the pages it needs.
std::unique_ptr<TOwnDebugData> MapCompactDebugData(const std::string& fileName, const std::string& reference,
                                                   int version, const std::string& password, bool passwordValid) {
  std::uint32_t size;
  std::memcpy(&size, reference.data() + sizeof CompactDebugMagic + 4, 4);
  std::uint64_t offset, sectionSize;
  if (!FindElfSection(fileName, CompactDebugSection, offset, sectionSize) || sectionSize != size) return nullptr;
  auto mapped = TMappedFileRange::Map(fileName, offset, sectionSize);
  if (!mapped) return nullptr;
  const char* data = mapped->Data();
  return std::make_unique<TOwnDebugData>(std::move(mapped), data, static_cast<std::size_t>(sectionSize), version,
                                         password, passwordValid);
}

namespace {

// The password a loaded module gives through its own password-request export; empty
// when it is not loaded or has no such export.
std::string PasswordOfModule(const std::string& fileName) {
  void* handle = fileName == ExecutablePath() ? ::dlopen(nullptr, RTLD_NOW)
                                              : ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  char buffer[256] = {};
  if (auto* ask = reinterpret_cast<void (*)(char*, int)>(::dlsym(handle, "DidaziZez_PasswordRequestEvent")))
    ask(buffer, sizeof buffer);
  ::dlclose(handle);
  return std::string(buffer + 1, static_cast<unsigned char>(buffer[0]));
}

// The options stream read at the data's version; false (and defaults) when it fails.
bool LoadOptions(TVaviroModuleInfo& m, const TModuleData& d) {
  const int saved = OptionsStreamVersion();
  SetOptionsStreamVersion(d.Version);
  bool ok = true;
  try {
    std::istringstream in(d.Options);
    ReadOptionsStream(*m.ModuleOptions, in);
  } catch (...) {
    ok = false;
  }
  SetOptionsStreamVersion(saved);
  if (!ok) m.ModuleOptions = std::make_unique<TVaviroModuleOptionsEx>(m.FileName);
  return ok;
}
}  // namespace

namespace {
std::function<std::string()>& PasswordRequest() {
  static std::function<std::string()> ask;
  return ask;
}
}  // namespace

void SetModulePasswordRequest(std::function<std::string()> ask) { PasswordRequest() = std::move(ask); }

namespace {
std::function<void(TVaviroModuleOptions&)>& OwnOptionsOverride() {
  static std::function<void(TVaviroModuleOptions&)> apply;
  return apply;
}
}  // namespace

void SetOwnOptionsOverride(std::function<void(TVaviroModuleOptions&)> apply) { OwnOptionsOverride() = std::move(apply); }

void LoadModuleData(TVaviroModuleInfo& m, bool wantDebugData) {
  m.ModuleOptions = std::make_unique<TVaviroModuleOptionsEx>(m.FileName);
  m.HasReporterData = false;
  m.DataVersion = CurrentModuleDataVersion;
  m.BuildTime = 0;
  std::optional<TModuleData> d;
  try {
    d = ReadData(m.FileName, wantDebugData);
  } catch (...) {
    d.reset();
  }
  m.HasReporterData = d.has_value();
  // Another module's current options, when it published them, win over those it carries.
  const bool published = m.ModuleHandle && m.ModuleHandle != CrashReporterModuleHandle() &&
                         ReadSharedOptions(*m.ModuleOptions, m.ModuleHandle);
  if (!d || (!published && !LoadOptions(m, *d))) return;
  // The wait limits of this platform travel beside the options, in .dzlimits.
  if (std::string limits; ReadElfSection(m.FileName, ".dzlimits", &limits)) {
    try {
      ReadLimitsText(*m.ModuleOptions, limits);
    } catch (...) {
      // a damaged section leaves the defaults
    }
  }
  if (m.ModuleHandle == CrashReporterModuleHandle() && OwnOptionsOverride()) OwnOptionsOverride()(*m.ModuleOptions);
  m.DataVersion = d->Version;
  m.BuildTime = d->BuildTime;
  if (!wantDebugData || d->DebugData.empty()) return;
  if (d->HasCheckBlock) {
    m.DebugPassword = PasswordOfModule(m.FileName);
    m.PasswordValid = CheckPassword(m.DebugPassword, d->CheckBlock);
    if (!m.PasswordValid && m.ModuleHandle != CrashReporterModuleHandle() && PasswordRequest()) {
      m.DebugPassword = PasswordRequest()();
      m.PasswordValid = CheckPassword(m.DebugPassword, d->CheckBlock);
    }
  }
  auto debug = IsCompactReference(d->DebugData)
                   ? MapCompactDebugData(m.FileName, d->DebugData, d->Version, m.DebugPassword, m.PasswordValid)
                   : std::make_unique<TOwnDebugData>(d->DebugData, d->Version, m.DebugPassword, m.PasswordValid,
                                                     TCodeMode::Bits64);
  if (debug && debug->Parse()) m.DebugData = std::move(debug);
}

std::optional<int> ModuleDataVersion(const std::string& fileName) {
  const std::optional<TModuleData> d = ReadData(fileName, false);
  if (!d) return std::nullopt;
  return d->Version;
}

std::uintptr_t FindReporterSymbol(std::uint8_t id) {
  const TModuleHandle handle = CrashReporterModuleHandle();
  std::string section;
  if (!handle || !ReadElfSection(ModuleFileName(handle), ".dzdata", &section)) return 0;
  for (const TReporterSymbol& s : ParseReporterSymbols(section))
    if (s.Id == id) return handle + 4096 + s.CodeOffset;
  return 0;
}

TNameCodec DebugNameCodec() {
  TNameCodec codec;
  codec.decipher = [](const std::string& bytes, const std::string& password) {
    // The key is made once per password and thread, not once per name.
    thread_local std::string keyPassword;
    thread_local TNameCipher cipher;
    if (password != keyPassword) {
      cipher.SetKey(password);
      keyPassword = password;
    }
    std::string name = bytes;
    cipher.Decipher(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
    return name;
  };
  codec.encode = [](const std::string& bytes) { return "p" + Base64Encode(bytes); };
  return codec;
}

void InstallModuleDataLoader() {
  SetDebugNameCodec(DebugNameCodec());
  TVaviroModulesList::SetModuleDataLoader(LoadModuleData);
}

}  // namespace dz
