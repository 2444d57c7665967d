#pragma once
// The map-file items needed for address lookups: code segments of units, procedures,
// line entries and the source files they belong to, in address-ordered arrays.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/modules/debuginfo/MapParser.h"

namespace dz {

class TDZMapScanner : public TDZAbstractMapParser {
 public:
  // Parses `text` at once.
  explicit TDZMapScanner(std::string text);

  // The unit whose segment holds the offset `r` (the last such segment); false when none.
  bool UnitAt(std::uint32_t r, std::string& unit, std::uint32_t& unitStart) const;
  // The procedure holding `r` (its start in `start`); false when none lies in r's unit.
  bool ProcedureAt(std::uint32_t r, std::uint32_t unitStart, std::string& name, std::uint32_t& start) const;
  // The line of `r`; 0 when no line entry of r's unit lies at or below it.
  std::uint32_t LineAt(std::uint32_t r, std::uint32_t unitStart) const;
  std::string SourceFileAt(std::uint32_t r, std::uint32_t unitStart) const;

  std::size_t SegmentCount() const { return segments_.size(); }
  std::size_t LineNumberErrors() const { return lineErrors_; }

 protected:
  void OnSegmentClass(TMapAddress, std::uint32_t, const std::string&, const std::string&) override {}
  void OnSegment(TMapAddress start, std::uint32_t length, const std::string& unitName, const std::string&) override;
  void OnPublicByName(TMapAddress, const std::string&) override {}
  void OnPublicByValue(TMapAddress address, const std::string& name) override;
  void OnLineUnit(const std::string& unitName, const std::string& fileName) override;
  void OnLine(std::uint32_t line, TMapAddress address) override;

 private:
  struct Segment {
    std::uint32_t start, end;
    std::string unit;
  };
  struct Procedure {
    std::uint32_t address;
    std::string name;
  };
  struct Line {
    std::uint32_t address, line;
  };
  struct SourceStart {
    std::uint32_t address;
    std::string file;
  };

  // Index of the last item whose address <= r and not below `floor`; -1 when none.
  template <typename T>
  static long LastAtOrBelow(const std::vector<T>& items, std::uint32_t r, std::uint32_t floor);

  std::vector<Segment> segments_;
  std::vector<Procedure> procedures_;
  std::vector<Line> lines_;
  std::vector<SourceStart> sources_;
  std::uint64_t highestEnd_ = 0;
  std::string pendingFile_;  // the file of the last line unit, until its first kept entry
  bool filePending_ = false;
  std::uint16_t lastSegment_ = 0;
  std::size_t lineErrors_ = 0;
};

}  // namespace dz
