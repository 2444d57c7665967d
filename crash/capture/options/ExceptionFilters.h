#pragma once
// The exception filters of an options object: consulted in list order, the first
// active one that matches decides how a failure is handled.
#include <memory>
#include <string>
#include <vector>

#include "capture/options/OptionTypes.h"

namespace dz {

class TVaviroModuleOptions;

struct TVaviroExceptionFilter {
  bool FilterActive = true;
  std::string FilterClassName;  // matches the failure's class or any ancestor
  std::string FilterMessage;    // when not empty, replaces the message (variables expanded)
  TFilterScope FilterScope = TFilterScope::Any;
  TFilterDialog FilterDialog = TFilterDialog::Default;
  TFilterHandler FilterHandler = TFilterHandler::Reporter;
  TExitAction FilterAction = TExitAction::None;

  bool operator==(const TVaviroExceptionFilter&) const = default;
};

class TVaviroExceptionsFilters {
 public:
  explicit TVaviroExceptionsFilters(TVaviroModuleOptions& owner) : owner_(owner) {}
  TVaviroExceptionsFilters(const TVaviroExceptionsFilters&) = delete;
  TVaviroExceptionsFilters& operator=(const TVaviroExceptionsFilters&) = delete;

  // Each change notifies the owner once.
  TVaviroExceptionFilter& Add(const TVaviroExceptionFilter& filter = {});
  void Delete(std::size_t index);
  void Clear();

  std::size_t Count() const { return items_.size(); }
  const TVaviroExceptionFilter& operator[](std::size_t index) const { return *items_.at(index); }
  TVaviroExceptionFilter& operator[](std::size_t index) { return *items_.at(index); }
  TVaviroModuleOptions& Owner() const { return owner_; }

 private:
  TVaviroModuleOptions& owner_;
  std::vector<std::unique_ptr<TVaviroExceptionFilter>> items_;
};

}  // namespace dz
