/*
 * Keeps, from the parser's callbacks, the segment-1 unit ranges, procedures, line entries and
 * source-file starts of a map, then answers address lookups on them. A caller finds the unit with
 * UnitAt and passes its start as the floor to the other lookups, so items of an earlier unit are
 * not reported.
 */
#include "capture/modules/debuginfo/MapScanner.h"

#include <algorithm>

namespace dz {

namespace {
constexpr std::size_t Growth = 256;

// Grows the capacity by a fixed 256 items when it is full, so push_back never reallocates on its
// own.
template <typename T>
void Append(std::vector<T>& items, T item) {
  if (items.size() == items.capacity()) items.reserve(items.size() + Growth);
  items.push_back(std::move(item));
}
}  // namespace

TDZMapScanner::TDZMapScanner(std::string text) : TDZAbstractMapParser(std::move(text)) {
  // Parse runs here and not in the base constructor, because virtual calls made while the base is
  // being built would not reach these overrides.
  Parse();
  procedures_.shrink_to_fit();
  lines_.shrink_to_fit();
  // Lookups search by address: a map out of order must not make them read wrongly.
  auto byAddress = [](const auto& a, const auto& b) { return a.address < b.address; };
  // Among equal addresses LastAtOrBelow takes the last one, so the later procedure in the map
  // wins. lines_ needs no sort because OnLine keeps only rising offsets.
  std::stable_sort(procedures_.begin(), procedures_.end(), byAddress);
  std::stable_sort(sources_.begin(), sources_.end(), byAddress);
}

void TDZMapScanner::OnSegment(TMapAddress start, std::uint32_t length, const std::string& unitName,
                              const std::string&) {
  if (start.segment != 1) return;
  // Summed in 64 bits: start 0xFFFFFF00 plus length 0x200 is stored clamped to 0xFFFFFFFF, while
  // highestEnd_ keeps 0x100000100.
  const std::uint64_t end = std::uint64_t(start.offset) + length;
  segments_.push_back({start.offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu)), unitName});
  highestEnd_ = std::max(highestEnd_, end);
}

void TDZMapScanner::OnPublicByValue(TMapAddress address, const std::string& name) {
  if (address.segment == 1) Append(procedures_, Procedure{address.offset, name});
}

void TDZMapScanner::OnLineUnit(const std::string&, const std::string& fileName) {
  pendingFile_ = fileName;
  filePending_ = true;
}

void TDZMapScanner::OnLine(std::uint32_t line, TMapAddress address) {
  // A line entry counts only while the unit's entries rise within one segment.
  const bool keep = lines_.empty() || (address.offset > 0 && address.offset <= highestEnd_ &&
                                       address.segment == lastSegment_ && address.offset > lines_.back().address);
  // With segment ends past them, entries at 0x100, 0x120 and 0x110 keep two and count one error.
  // The first kept entry sets the segment the rest must share.
  if (!keep) {
    ++lineErrors_;
    return;
  }
  Append(lines_, Line{address.offset, line});
  lastSegment_ = address.segment;
  // If none of a unit's entries is kept, the next OnLineUnit replaces pendingFile_, and that file
  // is never recorded.
  if (filePending_) {
    sources_.push_back({address.offset, pendingFile_});
    filePending_ = false;
  }
}

template <typename T>
long TDZMapScanner::LastAtOrBelow(const std::vector<T>& items, std::uint32_t r, std::uint32_t floor) {
  // Example: items at 0x100 and 0x200, with r 0x1FF and floor 0x180. The step back from 0x200
  // reaches 0x100, which is below the floor, so -1.
  auto it = std::upper_bound(items.begin(), items.end(), r, [](std::uint32_t v, const T& item) { return v < item.address; });
  if (it == items.begin()) return -1;
  --it;
  return it->address < floor ? -1 : static_cast<long>(it - items.begin());
}

bool TDZMapScanner::UnitAt(std::uint32_t r, std::string& unit, std::uint32_t& unitStart) const {
  // Searched from the back, so the last-added of overlapping segments wins; end counts as inside.
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
    if (it->start <= r && r <= it->end) {
      unit = it->unit;
      unitStart = it->start;
      return true;
    }
  return false;
}

bool TDZMapScanner::ProcedureAt(std::uint32_t r, std::uint32_t unitStart, std::string& name,
                                std::uint32_t& start) const {
  const long i = LastAtOrBelow(procedures_, r, unitStart);
  if (i < 0) return false;
  name = procedures_[i].name;
  start = procedures_[i].address;
  return true;
}

std::uint32_t TDZMapScanner::LineAt(std::uint32_t r, std::uint32_t unitStart) const {
  const long i = LastAtOrBelow(lines_, r, unitStart);
  return i < 0 ? 0 : lines_[i].line;
}

std::string TDZMapScanner::SourceFileAt(std::uint32_t r, std::uint32_t unitStart) const {
  const long i = LastAtOrBelow(sources_, r, unitStart);
  return i < 0 ? std::string() : sources_[i].file;
}

}  // namespace dz
