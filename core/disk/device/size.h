#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/translator.h"

namespace tevra_installer {

// Display units of a disk amount, in the order unit lists show them.
enum class Dimension { MiB = 0, GiB = 1, TiB = 2 };
inline constexpr std::array kDimensions = {Dimension::MiB, Dimension::GiB, Dimension::TiB};

// The short unit text in the current installer language ("Mb", "Gb", "Tb").
std::string string(Dimension dimension);
// The unit's name as a size expression writes it ("MiB", "GiB", "TiB").
std::string_view name(Dimension dimension);

// What a Size is made from: a sector count, or a value in a unit.
struct SizeArgs {
  std::optional<std::int64_t> sectors;
  std::optional<double> value;
  std::optional<Dimension> dimension;
  std::int64_t from_sector = 0;
};

// A disk amount: a count of sectors of a given size, shown as a value rounded
// up to hundredths in MiB, GiB or TiB.
//   Size(512, {.sectors = 2048}).string()                         -> "1.0 Mb"
//   Size(512, {.value = 1.5, .dimension = Dimension::GiB}).sectors() -> 3145728
// The sector count is what counts; the display value is only derived from it.
class Size {
 public:
  // Made from a non-zero value and a unit, the value is rounded up first; a
  // value with a unit wins over a sector count; a sector count alone takes
  // the unit given, or the largest unit in which the value exceeds 1.
  // Anything else (a value without a unit, nothing at all) throws
  // std::runtime_error. Throws std::overflow_error when the sector count does
  // not fit, DivisionByZero for a value with a sector size of 0.
  explicit Size(std::int64_t sector_size, const SizeArgs& args = {});

  std::int64_t sector_size() const { return sector_size_; }
  std::int64_t sectors() const { return sectors_; }
  double value() const { return value_; }
  Dimension dimension() const { return dimension_; }

  // Where a new partition of this size starts within its free region, in
  // sectors from the region's start; negative: at the region's end.
  std::int64_t from_sector() const { return from_sector_; }
  void set_from_sector(std::int64_t sector) { from_sector_ = sector; }

  // "{value} {unit}", e.g. "465.77 Gb", kept for translation.
  DeferredText text() const;
  // text() in the current installer language.
  std::string string() const;

  // Results carry the left operand's sector size (the Size's for n + a), the
  // automatic unit and a from_sector of 0. Sector sizes are not compared.
  friend Size operator+(const Size& a, const Size& b);
  // Lets a list of sizes be summed from 0.
  friend Size operator+(std::int64_t n, const Size& a);
  friend Size operator-(const Size& a, const Size& b);
  // Floor division: rounds toward negative infinity (-7 sectors / 2 gives -4).
  // Throws DivisionByZero for n == 0.
  friend Size operator/(const Size& a, std::int64_t n);
  // The ratio of the sector counts. Throws DivisionByZero for a divisor of
  // 0 sectors.
  friend double operator/(const Size& a, const Size& b);

 private:
  void setup(const SizeArgs& args);
  static double round_value(double value);

  std::int64_t sector_size_;
  std::int64_t sectors_ = 0;
  double value_ = 0.0;
  Dimension dimension_ = Dimension::MiB;
  std::int64_t from_sector_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Size& size);

}  // namespace tevra_installer
