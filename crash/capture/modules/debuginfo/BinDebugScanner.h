#pragma once
// Decodes JEDI binary debug data (version 1): a header with the offsets of its lists,
// lists of 7-bit-group numbers holding differences to the previous entry, and a names
// area of packed or masked names. Every read stays inside the data.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/modules/debuginfo/ByteView.h"

namespace dz {

class TDZBinDebugScanner {
 public:
  // `data` must outlive the scanner. With `cacheData` the procedure and line lists are
  // decoded once into arrays.
  explicit TDZBinDebugScanner(TByteView data, bool cacheData = true);

  // Signature, version, length and (when flagged) checksum hold.
  bool ValidFormat() const { return valid_; }

  // The unit starting last at or below `r`; false when none.
  bool UnitAt(std::uint32_t r, std::string& name, std::uint32_t& start) const;
  // The procedure of `r` ("name" or "name.second"), not below `unitStart`; false when none.
  bool ProcedureAt(std::uint32_t r, std::uint32_t unitStart, std::string& name, std::uint32_t& start) const;
  // The line of `r`; 0 when none.
  std::uint32_t LineAt(std::uint32_t r, std::uint32_t unitStart) const;
  std::string SourceFileAt(std::uint32_t r, std::uint32_t unitStart) const;

  // The name stored for a name value (1-based into the names area); empty for 0.
  std::string NameAt(std::uint32_t value) const;

  // Header fields: where each list lies.
  static constexpr std::size_t UnitsField = 5, SourcesField = 9, ProceduresField = 13, LinesField = 17,
                               NamesField = 21, ChecksumField = 29, ChecksumFlagField = 33, MinimumSize = 35;
  static constexpr std::uint32_t EndOfList = 0x7FFFFFFF;

 private:
  struct Entry {
    std::uint32_t address = 0;
    std::uint32_t first = 0;   // name, or line number
    std::uint32_t second = 0;  // a procedure's second name
  };

  bool CheckFormat() const;
  bool ChecksumHolds() const;
  // Decodes the list whose offset is in header field `field`, `fields` numbers an entry.
  std::vector<Entry> DecodeList(std::size_t field, int fields) const;
  bool ReadNumber(std::size_t& pos, std::uint32_t& value) const;
  // The last entry whose address <= r and not below `floor`; null when none.
  static const Entry* LastAtOrBelow(const std::vector<Entry>& list, std::uint32_t r, std::uint32_t floor);

  TByteView data_;
  bool valid_ = false;
  bool cache_;
  std::vector<Entry> procedures_, lines_;  // cached when asked to
};

}  // namespace dz
