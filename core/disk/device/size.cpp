/*
 * Converts between a sector count and a display value in binary units, and does arithmetic on the
 * counts. The constructor hands its arguments to setup, which fills count, value and unit together
 * by one of three paths. Operators that return a Size combine only the counts and build a new
 * object from the result, so the rounding of displayed values does not add up. Conversions and
 * sums that leave the 64-bit range throw instead of wrapping.
 */
#include "core/disk/device/size.h"

#include <cmath>
#include <stdexcept>

#include "core/number_text.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

constexpr double kBytesPerMiB = 1048576.0;
__extension__ typedef __int128 Int128;

double bytes_per_unit(Dimension dimension) {
  switch (dimension) {
    case Dimension::MiB:
      return kBytesPerMiB;
    case Dimension::GiB:
      return kBytesPerMiB * 1024;
    case Dimension::TiB:
      return kBytesPerMiB * 1024 * 1024;
  }
  return kBytesPerMiB;
}

// TiB maps to itself, so stepping from MiB reaches each unit in turn and then stays at the
// largest.
Dimension next(Dimension dimension) {
  return dimension == Dimension::MiB ? Dimension::GiB : Dimension::TiB;
}

// Sectors that a value in a unit occupies, the fraction dropped.
std::int64_t to_sectors(double value, Dimension dimension, std::int64_t sector_size) {
  if (sector_size == 0)
    throw DivisionByZero("size with a sector size of 0");
  // Truncation can lose part of a sector: 0.01 MiB is 10485.76 bytes, or 20.48 sectors of 512, and
  // gives 20.
  const double sectors = std::trunc(value * bytes_per_unit(dimension) / sector_size);
  // 2^63 is exactly representable; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  // The negated range test also rejects NaN, for which both comparisons are false; casting such a
  // value to an integer would be undefined.
  if (!(sectors >= -kLimit && sectors < kLimit)) {
    throw std::overflow_error("size too large for a sector count");
  }
  return static_cast<std::int64_t>(sectors);
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // The builtin reports the overflow, where a plain signed addition would be undefined.
  if (__builtin_add_overflow(a, b, &sum))
    throw std::overflow_error("size sum too large");
  return sum;
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t diff;
  if (__builtin_sub_overflow(a, b, &diff))
    throw std::overflow_error("size difference too large");
  return diff;
}

// Gives the untranslated unit: string(Dimension) translates it at once, while text() carries it
// along for later translation.
std::string unit_text(Dimension dimension) {
  switch (dimension) {
    case Dimension::MiB:
      return deferredtr("Mb");
    case Dimension::GiB:
      return deferredtr("Gb");
    case Dimension::TiB:
      return deferredtr("Tb");
  }
  return {};
}

}  // namespace

std::string string(Dimension dimension) {
  return translate(unit_text(dimension));
}

std::string_view name(Dimension dimension) {
  switch (dimension) {
    case Dimension::MiB:
      return "MiB";
    case Dimension::GiB:
      return "GiB";
    case Dimension::TiB:
      return "TiB";
  }
  return {};
}

Size::Size(std::int64_t sector_size, const SizeArgs& args)
    : sector_size_(sector_size), from_sector_(args.from_sector) {
  setup(args);
}

void Size::setup(const SizeArgs& args) {
  // A zero value, or a value given together with a count, goes to the next branch, which takes the
  // value unrounded and recomputes the count from it.
  if (!args.sectors && args.value && *args.value != 0 && args.dimension) {
    dimension_ = *args.dimension;
    // Rounding comes before the conversion, so the count matches what is shown: 1.234 GiB is
    // stored and counted as 1.24 GiB.
    value_ = round_value(*args.value);
    sectors_ = to_sectors(value_, dimension_, sector_size_);
    return;
  }
  if (args.value && args.dimension) {
    dimension_ = *args.dimension;
    value_ = *args.value;
    sectors_ = to_sectors(value_, dimension_, sector_size_);
    return;
  }
  if (!args.value && args.sectors) {
    sectors_ = *args.sectors;
    // The product is exact in 128 bits; the one rounding is to double, and
    // dividing by a power of two adds none.
    const Int128 bytes = static_cast<Int128>(sectors_) * sector_size_;
    double value = static_cast<double>(bytes) / kBytesPerMiB;
    Dimension current = Dimension::MiB;
    if (args.dimension) {
      while (current != *args.dimension) {
        value /= 1024;
        current = next(current);
      }
    } else {
      // The comparison is strict: 1024 MiB would become exactly 1.0 and stays in MiB, while 2048
      // MiB becomes 2 GiB.
      while (current != Dimension::TiB && value / 1024 > 1.0) {
        value /= 1024;
        current = next(current);
      }
    }
    dimension_ = current;
    value_ = round_value(value);
    return;
  }
  throw std::runtime_error(translate("Insufficient or redundant data when initializing size"));
}

// Rounds up to hundredths; the second rounding removes the error that adding
// 0.01 brings.
double Size::round_value(double value) {
  // For example, 1.231 first rounds down to 1.23 and is raised to 1.24, while 1.236 rounds to 1.24
  // at once.
  double rounded = round_half_even(value, 2);
  if (rounded < value)
    rounded += 0.01;
  return round_half_even(rounded, 2);
}

DeferredText Size::text() const {
  return {"{value} {unit}", {{"value", float_repr(value_)}}, {{"unit", {unit_text(dimension_)}}}};
}

std::string Size::string() const {
  return translate(text());
}

Size operator+(const Size& a, const Size& b) {
  return Size(a.sector_size_, {.sectors = checked_add(a.sectors_, b.sectors_)});
}

Size operator+(std::int64_t n, const Size& a) {
  return Size(a.sector_size_, {.sectors = checked_add(n, a.sectors_)});
}

Size operator-(const Size& a, const Size& b) {
  return Size(a.sector_size_, {.sectors = checked_sub(a.sectors_, b.sectors_)});
}

Size operator/(const Size& a, std::int64_t n) {
  return Size(a.sector_size_, {.sectors = floor_div(a.sectors_, n)});
}

double operator/(const Size& a, const Size& b) {
  if (b.sectors_ == 0)
    throw DivisionByZero("size ratio with a divisor of 0 sectors");
  return static_cast<double>(a.sectors_) / static_cast<double>(b.sectors_);
}

std::ostream& operator<<(std::ostream& out, const Size& size) {
  return out << size.string();
}

}  // namespace tevra_installer
