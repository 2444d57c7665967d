/*
 * Owns call-stack entries through unique pointers, so the pointer Add returns stays valid as the
 * list grows, and trims entry names.
 */
#include "capture/stack/StackList.h"

#include <stdexcept>

namespace dz {

TStackEntry* TVaviroStackList::Add(const TStackEntry& entry) {
  if (items_.size() >= MaxEntries) return nullptr;
  items_.push_back(std::make_unique<TStackEntry>(entry));
  return items_.back().get();
}

void TVaviroStackList::Delete(std::size_t index) {
  // Later entries shift down by one, so indexes held past the deleted one change.
  if (index >= items_.size()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void NormaliseNames(TStackEntry& entry) {
  for (std::string* s : {&entry.UnitText, &entry.ClassText, &entry.RoutineText, &entry.ThreadClass})
    if (s->size() > 255) s->resize(255);
  // Names are first cut to 255 characters; only the first character of the procedure is replaced.
  if (!entry.RoutineText.empty() && entry.RoutineText[0] == '@') entry.RoutineText[0] = '_';
}

}  // namespace dz
