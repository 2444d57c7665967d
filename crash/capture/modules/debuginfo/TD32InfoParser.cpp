/*
 * Validates a TD32 block by its trailer, then walks the directory chain from the block's start and
 * hands each known subsection to its reader, which appends modules, symbols, source files or
 * names. Each reader checks a whole table with Holds before reading its fields, so the field reads
 * inside need no checks of their own. Any failed check stops the walk and leaves the parser
 * invalid. Offsets count from the block's start, so data_ is narrowed to the block before Analyse.
 */
#include "capture/modules/debuginfo/TD32InfoParser.h"

#include <cstring>
#include <set>

namespace dz {

namespace {
// Directory header and entry sizes, followed by the offset where a module's segment descriptors
// begin and the size of each descriptor.
constexpr std::size_t DirectoryHeaderSize = 16, DirectoryEntrySize = 12;
constexpr std::size_t ModuleSegmentsAt = 28, SegmentDescriptorSize = 12;
// Procedure fields are counted from the body, after length and kind. The name index at 34 ends at
// 38, the size each body must have.
constexpr std::size_t ProcSizeAt = 12, ProcOffsetAt = 24, ProcNameAt = 34, ProcBodySize = 38;

bool IsSignature(TByteView data, std::size_t at) {
  return data.Holds(at, 4) &&
         (std::memcmp(data.Data() + at, "FB09", 4) == 0 || std::memcmp(data.Data() + at, "FB0A", 4) == 0);
}
}  // namespace

bool TDZTD32InfoParser::IsTD32DebugInfoValid(TByteView data, TByteView* block) {
  if (data.Size() <= 8) return false;
  const std::size_t end = data.Size();
  std::uint32_t distance = 0;
  // Example: a 1000-byte input with a signature at 992 and distance 600 gives a 600-byte block
  // from 400, which must begin with a signature too. A distance above end would wrap end -
  // distance, and one below 8 could not hold the trailer.
  if (!IsSignature(data, end - 8) || !data.U32(end - 4, distance) || distance > end || distance < 8) return false;
  if (!IsSignature(data, end - distance)) return false;
  if (block) *block = data.Sub(end - distance, distance);
  return true;
}

TDZTD32InfoParser::TDZTD32InfoParser(TByteView data) : data_(data) {
  TByteView block;
  // The comma expression narrows data_ to the block only after validation passed, so Analyse reads
  // offsets from the block's start.
  valid_ = IsTD32DebugInfoValid(data, &block) && (data_ = block, Analyse());
  data_ = TByteView();  // the data is not kept
}

std::string TDZTD32InfoParser::Names(std::uint32_t index) const {
  // Indexes are 1-based: index 1 is names_[0].
  return index == 0 || index > names_.size() ? std::string() : names_[index - 1];
}

bool TDZTD32InfoParser::Analyse() {
  std::uint32_t directory = 0;
  if (!data_.U32(4, directory)) return false;
  std::set<std::uint32_t> seen;  // a directory chain that loops is malformed
  while (directory) {
    // Example: a directory at 0x40 whose next offset is 0x40 fails the second insert instead of
    // looping forever.
    if (!seen.insert(directory).second || !AnalyseDirectory(directory)) return false;
    // The next directory's offset is at +8; 0 ends the chain.
    if (!data_.U32(directory + 8, directory)) return false;
  }
  return true;
}

bool TDZTD32InfoParser::AnalyseDirectory(std::uint32_t offset) {
  std::uint16_t entrySize = 0;
  std::uint32_t count = 0;
  if (!data_.Holds(offset, DirectoryHeaderSize) || !data_.U16(offset + 2, entrySize) || entrySize != DirectoryEntrySize ||
      !data_.U32(offset + 4, count))
    return false;
  const std::size_t entries = std::size_t(offset) + DirectoryHeaderSize;
  // One Holds over all entries puts the unchecked U16 and U32 reads below in range.
  if (!data_.Holds(entries, std::size_t(count) * DirectoryEntrySize)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = entries + std::size_t(i) * DirectoryEntrySize;
    std::uint16_t type = 0;
    std::uint32_t subOffset = 0, subSize = 0;
    data_.U16(at, type);
    data_.U32(at + 4, subOffset);
    data_.U32(at + 8, subSize);
    // A subsection outside the block fails the whole parse, even one of a type that is not read.
    if (!data_.Holds(subOffset, subSize)) return false;
    const TByteView sub = data_.Sub(subOffset, subSize);
    bool ok = true;
    switch (type) {
      case SubsectionModule: ok = AnalyseModule(sub); break;
      case SubsectionAlignSym: ok = AnalyseAlignSymbols(sub); break;
      case SubsectionSrcModule: ok = AnalyseSourceModule(sub); break;
      case SubsectionNames: ok = AnalyseNames(sub); break;
      default: break;  // other subsections are not needed for lookups
    }
    if (!ok) return false;
  }
  return true;
}

bool TDZTD32InfoParser::AnalyseModule(TByteView sub) {
  auto module = std::make_unique<TDZModuleInfo>();
  std::uint16_t count = 0;
  if (!sub.U16(4, count) || !sub.U32(8, module->NameIndex)) return false;
  // Descriptors start at 28, 12 bytes each; a module with no segments is still added.
  if (!sub.Holds(ModuleSegmentsAt, std::size_t(count) * SegmentDescriptorSize)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = ModuleSegmentsAt + i * SegmentDescriptorSize;
    TDZSegmentInfo segment;
    sub.U16(at, segment.Segment);
    sub.U32(at + 4, segment.Start);
    sub.U32(at + 8, segment.Size);
    module->Segments.push_back(segment);
  }
  modules_.push_back(std::move(module));
  return true;
}

bool TDZTD32InfoParser::AnalyseAlignSymbols(TByteView sub) {
  std::size_t pos = 4;  // after the signature
  if (!sub.Holds(0, 4)) return false;
  while (pos < sub.Size()) {
    std::uint16_t length = 0, kind = 0;
    // length counts the kind and fields but not itself. A record at 4 with length 10 has its kind
    // at 6, an 8-byte body at 8, and the next record at 16. Below 2 the kind would not fit.
    if (!sub.U16(pos, length) || length < 2 || !sub.Holds(pos + 2, length) || !sub.U16(pos + 2, kind)) return false;
    if (!AnalyseSymbol(kind, sub.Sub(pos + 4, length - 2u))) return false;
    pos += 2u + length;
  }
  return true;
}

bool TDZTD32InfoParser::AnalyseSymbol(std::uint16_t kind, TByteView body) {
  std::unique_ptr<TDZSymbolInfo> symbol;
  // Each case checks that its last field fits, so its own reads need no checks.
  auto need = [&](std::size_t size) { return body.Size() >= size; };
  switch (kind) {
    case SymLProc:
    case SymGProc: {
      if (!need(ProcBodySize)) return false;
      std::unique_ptr<TDZProcSymbolInfo> proc;
      if (kind == SymLProc) proc = std::make_unique<TDZLocalProcSymbolInfo>();
      else proc = std::make_unique<TDZGlobalProcSymbolInfo>();
      body.U32(ProcSizeAt, proc->Size);
      body.U32(ProcOffsetAt, proc->Offset);
      body.U32(ProcNameAt, proc->NameIndex);
      // The raw pointer stays valid after the move into symbols_, which owns the object, because
      // moving a unique_ptr does not relocate what it points to.
      procSymbols_.push_back(proc.get());
      symbol = std::move(proc);
      break;
    }
    case SymLData:
    case SymGData:
    case SymPublic: {
      if (!need(16)) return false;
      std::unique_ptr<TDZDataSymbolInfo> data;
      if (kind == SymLData) data = std::make_unique<TDZLDataSymbolInfo>();
      else if (kind == SymGData) data = std::make_unique<TDZGDataSymbolInfo>();
      else data = std::make_unique<TDZPublicSymbolInfo>();
      body.U32(0, data->Offset);
      body.U32(8, data->TypeIndex);
      body.U32(12, data->NameIndex);
      symbol = std::move(data);
      break;
    }
    case SymConstant: {
      if (!need(8)) return false;
      auto constant = std::make_unique<TDZConstantSymbolInfo>();
      body.U32(0, constant->TypeIndex);
      body.U32(4, constant->NameIndex);
      symbol = std::move(constant);
      break;
    }
    case SymUdt: {
      if (!need(10)) return false;
      auto udt = std::make_unique<TDZUdtSymbolInfo>();
      body.U32(0, udt->TypeIndex);
      body.U32(6, udt->NameIndex);
      symbol = std::move(udt);
      break;
    }
    case SymObjName: {
      if (!need(8)) return false;
      auto object = std::make_unique<TDZObjNameSymbolInfo>();
      body.U32(0, object->Signature);
      body.U32(4, object->NameIndex);
      symbol = std::move(object);
      break;
    }
    case SymWith: {
      if (!need(28)) return false;
      auto with = std::make_unique<TDZWithSymbolInfo>();
      body.U32(8, with->Size);
      body.U32(12, with->Offset);
      body.U32(24, with->NameIndex);
      symbol = std::move(with);
      break;
    }
    case SymLabel: {
      if (!need(11)) return false;
      auto label = std::make_unique<TDZLabelSymbolInfo>();
      body.U32(0, label->Offset);
      body.U32(7, label->NameIndex);
      symbol = std::move(label);
      break;
    }
    case SymVftPath: {
      if (!need(16)) return false;
      auto path = std::make_unique<TDZVftPathSymbolInfo>();
      body.U32(0, path->Offset);
      body.U32(8, path->RootIndex);
      body.U32(12, path->PathIndex);
      symbol = std::move(path);
      break;
    }
    default:
      return true;  // kinds that describe nothing looked up (scopes, ends, registers)
  }
  symbols_.push_back(std::move(symbol));
  return true;
}

bool TDZTD32InfoParser::AnalyseSourceModule(TByteView sub) {
  std::uint16_t files = 0;
  // File entry offsets start at 4, after the u16 file and segment counts, and each counts from the
  // subsection's start.
  if (!sub.U16(0, files) || !sub.Holds(4, std::size_t(files) * 4)) return false;
  for (std::size_t i = 0; i < files; ++i) {
    std::uint32_t offset = 0;
    sub.U32(4 + i * 4, offset);
    if (!AnalyseSourceFile(sub, offset)) return false;
  }
  return true;
}

bool TDZTD32InfoParser::AnalyseSourceFile(TByteView sub, std::uint32_t offset) {
  auto file = std::make_unique<TDZSourceModuleInfo>();
  std::uint16_t segments = 0;
  if (!sub.U16(offset, segments) || !sub.U32(offset + 2, file->NameIndex)) return false;
  // Example: 2 segments at offset 0x20 put the table offsets at 0x26 to 0x2D and the ranges at
  // 0x2E to 0x3D.
  const std::size_t tables = std::size_t(offset) + 6, ranges = tables + std::size_t(segments) * 4;
  if (!sub.Holds(tables, std::size_t(segments) * 4) || !sub.Holds(ranges, std::size_t(segments) * 8)) return false;
  for (std::size_t s = 0; s < segments; ++s) {
    std::uint32_t table = 0, start = 0, end = 0;
    sub.U32(tables + s * 4, table);
    sub.U32(ranges + s * 8, start);
    sub.U32(ranges + s * 8 + 4, end);
    file->Ranges.emplace_back(start, end);
    std::uint16_t count = 0;
    // The line table's count is at +2; its offsets follow from +4, then its u16 line numbers.
    if (!sub.U16(std::size_t(table) + 2, count)) return false;
    const std::size_t offsets = std::size_t(table) + 4, lines = offsets + std::size_t(count) * 4;
    if (!sub.Holds(offsets, std::size_t(count) * 4) || !sub.Holds(lines, std::size_t(count) * 2)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t at = 0;
      std::uint16_t line = 0;
      sub.U32(offsets + i * 4, at);
      sub.U16(lines + i * 2, line);
      // The lines of every table of the file go into one list, in table order.
      file->Lines.push_back(std::make_unique<TDZLineInfo>(line, at));
    }
  }
  sourceModules_.push_back(std::move(file));
  return true;
}

bool TDZTD32InfoParser::AnalyseNames(TByteView sub) {
  std::uint32_t count = 0;
  if (!sub.U32(0, count)) return false;
  std::size_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t length = 0, terminator = 1;
    // The zero byte's read proves the whole name lies inside the subsection. Example: length 3 at
    // pos 4 means bytes 5 to 7, the zero at 8, and the next name at 9.
    if (!sub.U8(pos, length) || !sub.U8(pos + 1 + length, terminator) || terminator != 0) return false;
    // Names are stored in order, which Names relies on for its 1-based index.
    names_.emplace_back(reinterpret_cast<const char*>(sub.Data()) + pos + 1, length);
    pos += 2u + length;
  }
  return true;
}

}  // namespace dz
