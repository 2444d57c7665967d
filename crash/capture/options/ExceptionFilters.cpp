/*
 * Changes the filter list of an options object, and each change notifies that owner.
 */
#include "capture/options/ExceptionFilters.h"

#include <stdexcept>

#include "capture/options/ModuleOptions.h"

namespace dz {

TVaviroExceptionFilter& TVaviroExceptionsFilters::Add(const TVaviroExceptionFilter& filter) {
  // Each filter sits behind its own pointer, so references from Add and operator[] stay valid when
  // the vector grows.
  items_.push_back(std::make_unique<TVaviroExceptionFilter>(filter));
  TVaviroExceptionFilter& added = *items_.back();
  owner_.Notify();
  return added;
}

void TVaviroExceptionsFilters::Delete(std::size_t index) {
  // The index is checked before anything is erased, so a bad index leaves the list unchanged and
  // sends no notification.
  if (index >= items_.size()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  owner_.Notify();
}

void TVaviroExceptionsFilters::Clear() {
  items_.clear();
  owner_.Notify();
}

}  // namespace dz
