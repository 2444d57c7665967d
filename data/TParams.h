#pragma once
// A list of name=value settings whose names match without regard to case.
#include <string>
#include <utility>
#include <vector>

class TParams {
 public:
  TParams() = default;
  TParams(std::initializer_list<std::pair<std::string, std::string>> items) : items_(items) {}

  // The value of `name`, empty when absent.
  std::string Value(const std::string& name) const;
  // Replaces the value of `name` (keeping the stored name's spelling), or appends it.
  void SetValue(const std::string& name, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Case-insensitive comparison of ASCII names.
bool SameText(const std::string& a, const std::string& b);
