/*
 * Holds the parsed TD32 objects: modules with their segment ranges, source files with line entries
 * and ranges, and symbols whose SymbolType tells which subclass they are. Name fields are 1-based
 * indexes into the names subsection, with 0 meaning none.
 */
#pragma once
// What TD32 debug data describes: modules with their code segments, source modules
// with line entries and segment ranges, and symbols.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dz {

// A list that owns its objects.
template <typename T>
using TObjectListEx = std::vector<std::unique_ptr<T>>;

// One segment descriptor of a module subsection: segment number, start offset and size.
struct TDZSegmentInfo {
  std::uint16_t Segment = 0;
  std::uint32_t Start = 0;
  std::uint32_t Size = 0;
};

class TDZModuleInfo {
 public:
  std::uint32_t NameIndex = 0;
  std::vector<TDZSegmentInfo> Segments;
};

// One line-table entry: a u16 line number widened to 32 bits, and its code offset.
class TDZLineInfo {
 public:
  TDZLineInfo(std::uint32_t line, std::uint32_t offset) : LineNo(line), Offset(offset) {}
  std::uint32_t LineNo;
  std::uint32_t Offset;
};

// One file entry of a source-module subsection. Each line table appends its lines and adds one
// range, so Ranges has one pair per table read.
class TDZSourceModuleInfo {
 public:
  std::uint32_t NameIndex = 0;
  TObjectListEx<TDZLineInfo> Lines;  // in the order stored, line table after line table
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Ranges;  // code ranges [start, end)
};

// Record kinds of the aligned-symbols subsection that become symbol objects.
enum TD32SymbolKind : std::uint16_t {
  SymConstant = 0x0003,
  SymUdt = 0x0004,
  SymObjName = 0x0009,
  SymLData = 0x0201,
  SymGData = 0x0202,
  SymPublic = 0x0203,
  SymLProc = 0x0204,
  SymGProc = 0x0205,
  SymWith = 0x0208,
  SymLabel = 0x0209,
  SymVftPath = 0x020B,
};

// Base of all symbols. Each subclass's constructor sets SymbolType, so code holding a
// TDZSymbolInfo can tell which subclass to cast to.
class TDZSymbolInfo {
 public:
  explicit TDZSymbolInfo(std::uint16_t kind) : SymbolType(kind) {}
  virtual ~TDZSymbolInfo() = default;
  std::uint16_t SymbolType;
};

// Inherits the base constructor so that the local and global subclasses can pass their own kind.
class TDZProcSymbolInfo : public TDZSymbolInfo {
 public:
  using TDZSymbolInfo::TDZSymbolInfo;
  std::uint32_t NameIndex = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
};
class TDZLocalProcSymbolInfo : public TDZProcSymbolInfo {
 public:
  TDZLocalProcSymbolInfo() : TDZProcSymbolInfo(SymLProc) {}
};
class TDZGlobalProcSymbolInfo : public TDZProcSymbolInfo {
 public:
  TDZGlobalProcSymbolInfo() : TDZProcSymbolInfo(SymGProc) {}
};

// Signature is stored as read and is not checked.
class TDZObjNameSymbolInfo : public TDZSymbolInfo {
 public:
  TDZObjNameSymbolInfo() : TDZSymbolInfo(SymObjName) {}
  std::uint32_t Signature = 0;
  std::uint32_t NameIndex = 0;
};

// Shared by local data, global data and public records, which differ only in SymbolType.
class TDZDataSymbolInfo : public TDZSymbolInfo {
 public:
  using TDZSymbolInfo::TDZSymbolInfo;
  std::uint32_t Offset = 0;
  std::uint32_t TypeIndex = 0;
  std::uint32_t NameIndex = 0;
};
class TDZLDataSymbolInfo : public TDZDataSymbolInfo {
 public:
  TDZLDataSymbolInfo() : TDZDataSymbolInfo(SymLData) {}
};
class TDZGDataSymbolInfo : public TDZDataSymbolInfo {
 public:
  TDZGDataSymbolInfo() : TDZDataSymbolInfo(SymGData) {}
};
class TDZPublicSymbolInfo : public TDZDataSymbolInfo {
 public:
  TDZPublicSymbolInfo() : TDZDataSymbolInfo(SymPublic) {}
};

class TDZWithSymbolInfo : public TDZSymbolInfo {
 public:
  TDZWithSymbolInfo() : TDZSymbolInfo(SymWith) {}
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  std::uint32_t NameIndex = 0;
};

class TDZLabelSymbolInfo : public TDZSymbolInfo {
 public:
  TDZLabelSymbolInfo() : TDZSymbolInfo(SymLabel) {}
  std::uint32_t Offset = 0;
  std::uint32_t NameIndex = 0;
};

class TDZConstantSymbolInfo : public TDZSymbolInfo {
 public:
  TDZConstantSymbolInfo() : TDZSymbolInfo(SymConstant) {}
  std::uint32_t TypeIndex = 0;
  std::uint32_t NameIndex = 0;
};

class TDZUdtSymbolInfo : public TDZSymbolInfo {
 public:
  TDZUdtSymbolInfo() : TDZSymbolInfo(SymUdt) {}
  std::uint32_t TypeIndex = 0;
  std::uint32_t NameIndex = 0;
};

// RootIndex and PathIndex are kept as raw u32 fields, without interpretation.
class TDZVftPathSymbolInfo : public TDZSymbolInfo {
 public:
  TDZVftPathSymbolInfo() : TDZSymbolInfo(SymVftPath) {}
  std::uint32_t Offset = 0;
  std::uint32_t RootIndex = 0;
  std::uint32_t PathIndex = 0;
};

}  // namespace dz
