#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/structures.h"

namespace tevra_installer {

// The parsed words of a "-size" argument: "max", or a number with a unit
// written as one word (20GiB, 50%) or two (20 GiB). A wrong expression is not
// thrown: it leaves an error text, kept for translation, and is_valid() false.
class SizeData {
 public:
  // No word list at all gives an empty record (valid, neither max nor sized).
  explicit SizeData(std::optional<std::vector<std::string>> string_list);

  bool is_valid() const { return !error_; }
  const std::optional<DeferredText>& error() const { return error_; }
  std::optional<double> value() const { return value_; }
  std::optional<SizeDimension> dimension() const { return dimension_; }
  bool is_max() const { return is_max_; }

  // "not valid", "max", or the number and the unit ("20.0 GiB", "50.0 %").
  std::string to_string() const;

 private:
  void setup(const std::optional<std::vector<std::string>>& string_list);
  void parse_number_and_unit(const std::string& number, const std::string& unit);

  std::optional<double> value_;
  std::optional<SizeDimension> dimension_;
  bool is_max_ = false;
  std::optional<DeferredText> error_;
};

}  // namespace tevra_installer
