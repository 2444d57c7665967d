#pragma once
// Parses TD32 debug data into modules, source modules, symbols and names. Integers are
// little-endian; offsets count from the start of the data. Layout:
//   0  signature "FB09" or "FB0A"; 4  u32 offset of the first subsection directory.
//   directory: u16 header size, u16 entry size (12), u32 entry count, u32 next directory
//     (0: the last), u32 flags; then entries of u16 type, u16 module index, u32 offset,
//     u32 size.
//   0x0120 module: u16 overlay, u16 library, u16 segment count (4), u16 style,
//     u32 name index (8), u32 time, 12 reserved bytes; from 28 segment descriptors of
//     u16 segment, u16 flags, u32 start, u32 size.
//   0x0125 aligned symbols: u32 signature, then records of u16 length (of what follows
//     it), u16 kind and the kind's fields (procedures: u32 parent, end, next, size (12),
//     debug start, debug end, offset (24), u16 segment, u32 type, u32 name index (34)).
//   0x0127 source module: u16 file count, u16 segment count, u32 offsets (from the
//     subsection's start) of the file entries. A file entry: u16 segment count n,
//     u32 name index, n u32 offsets of line tables, n ranges of u32 start and end. A line
//     table: u16 segment, u16 count c, c u32 offsets, c u16 line numbers.
//   0x0130 names: u32 count, then names of a length byte, the bytes and a zero byte.
// The data ends with a signature and a u32 distance back to its start.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/modules/debuginfo/ByteView.h"
#include "capture/modules/debuginfo/TD32Info.h"

namespace dz {

class TDZTD32InfoParser {
 public:
  // `data` is the whole TD32 block (signature to trailer); it need not outlive the parser.
  explicit TDZTD32InfoParser(TByteView data);
  virtual ~TDZTD32InfoParser() = default;

  // Whether every structure read was well-formed (a malformed one stops the parsing).
  bool ValidData() const { return valid_; }

  // The name of a name index; empty for 0 or an index past the names.
  std::string Names(std::uint32_t index) const;

  const TObjectListEx<TDZModuleInfo>& Modules() const { return modules_; }
  const TObjectListEx<TDZSourceModuleInfo>& SourceModules() const { return sourceModules_; }
  const TObjectListEx<TDZSymbolInfo>& Symbols() const { return symbols_; }
  // The procedure symbols among them, in order.
  const std::vector<const TDZProcSymbolInfo*>& ProcSymbols() const { return procSymbols_; }

  // True when `data` is TD32 data: longer than 8 bytes, ending with a signature and a
  // distance to its start that holds a signature too. `block` gets that part.
  static bool IsTD32DebugInfoValid(TByteView data, TByteView* block = nullptr);

  static constexpr std::uint16_t SubsectionModule = 0x0120, SubsectionAlignSym = 0x0125,
                                 SubsectionSrcModule = 0x0127, SubsectionNames = 0x0130;

 private:
  bool Analyse();
  bool AnalyseDirectory(std::uint32_t offset);
  bool AnalyseModule(TByteView sub);
  bool AnalyseAlignSymbols(TByteView sub);
  bool AnalyseSymbol(std::uint16_t kind, TByteView body);
  bool AnalyseSourceModule(TByteView sub);
  bool AnalyseSourceFile(TByteView sub, std::uint32_t offset);
  bool AnalyseNames(TByteView sub);

  TByteView data_;
  bool valid_ = false;
  std::vector<std::string> names_;
  TObjectListEx<TDZModuleInfo> modules_;
  TObjectListEx<TDZSourceModuleInfo> sourceModules_;
  TObjectListEx<TDZSymbolInfo> symbols_;
  std::vector<const TDZProcSymbolInfo*> procSymbols_;
};

}  // namespace dz
