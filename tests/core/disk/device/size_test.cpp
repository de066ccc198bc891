/*
 * Pins down how a Size turns sectors into a rounded value with a unit and back again. The tests
 * build it from a sector count or from a value with a unit, then read the derived side. The
 * arithmetic tests combine sizes through their sector counts. Cases sit on the unit borders, where
 * one more sector changes the unit, and on input and results that must throw.
 */
#include "core/disk/device/size.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/number_text.h"

namespace tevra_installer {
namespace {

// The value is rounded up to hundredths: 2097153 sectors are barely over 1 GiB and print as 1.01.
// Up means towards positive infinity, so -7000 sectors, -3.418 MiB, give -3.41.
TEST(Size, DerivesValueAndUnitFromSectors) {
  const struct {
    std::int64_t sector_size;
    std::int64_t sectors;
    std::optional<Dimension> dimension;
    const char* text;
  } cases[] = {
      {512, 2048, {}, "1.0 Mb"},
      {512, 1, {}, "0.01 Mb"},
      {512, 0, {}, "0.0 Mb"},
      {512, 2097151, {}, "1024.0 Mb"},
      {512, 2097152, {}, "1024.0 Mb"},  // exactly 1 GiB stays in MiB
      {512, 2097153, {}, "1.01 Gb"},
      {512, 2147483648, {}, "1024.0 Gb"},
      {512, 2147483649, {}, "1.01 Tb"},
      {512, 4294967296, {}, "2.0 Tb"},
      {512, 4398046511104, {}, "2048.0 Tb"},  // no unit above TiB
      {512, 976773168, {}, "465.77 Gb"},      // a 500 GB disk
      {4096, 262144, {}, "1024.0 Mb"},
      {4096, 262145, {}, "1.01 Gb"},
      {512, 1048576, Dimension::GiB, "0.5 Gb"},
      {512, 1048576, Dimension::TiB, "0.01 Tb"},
      {512, 1048576, Dimension::MiB, "512.0 Mb"},
      {512, -7000, {}, "-3.41 Mb"},
  };
  for (const auto& c : cases) {
    Size size(c.sector_size, {.sectors = c.sectors, .dimension = c.dimension});
    EXPECT_EQ(size.string(), c.text) << c.sectors;
    // The count stays exact even though the text is rounded, so nothing is lost by printing a
    // size.
    EXPECT_EQ(size.sectors(), c.sectors);
    EXPECT_EQ(size.sector_size(), c.sector_size);
  }
}

// Without a count the value is first rounded up to hundredths and the sectors follow from the
// rounded value: 0.004 GiB becomes 0.01, and 0.01 x 262144 = 2621.44 gives 2621 sectors.
TEST(Size, ComputesSectorsFromValueAndUnit) {
  const struct {
    std::int64_t sector_size;
    std::optional<std::int64_t> sectors;
    double value;
    Dimension dimension;
    double stored_value;
    std::int64_t expected_sectors;
  } cases[] = {
      {512, {}, 1.5, Dimension::GiB, 1.5, 3145728},
      {512, {}, 10.001, Dimension::MiB, 10.01, 20500},  // 10.01 x 2048, fraction dropped
      {4096, {}, 0.004, Dimension::GiB, 0.01, 2621},
      {512, {}, 0.1 + 0.2, Dimension::MiB, 0.31, 634},
      {512, {}, 0.0, Dimension::MiB, 0.0, 0},
      {512, 100, 1.0, Dimension::GiB, 1.0, 2097152},     // the given count is replaced
      {512, 100, 0.123, Dimension::GiB, 0.123, 257949},  // no rounding with a count given
  };
  for (const auto& c : cases) {
    Size size(c.sector_size, {.sectors = c.sectors, .value = c.value, .dimension = c.dimension});
    EXPECT_EQ(size.value(), c.stored_value) << c.value;
    EXPECT_EQ(size.sectors(), c.expected_sectors) << c.value;
    EXPECT_EQ(size.dimension(), c.dimension);
  }
}

TEST(Size, RefusesIncompleteOrUnusableData) {
  EXPECT_THROW(Size(512, {.value = 2.0}), std::runtime_error);
  EXPECT_THROW(Size(512, {.sectors = 10, .value = 2.0}), std::runtime_error);
  EXPECT_THROW(Size(512), std::runtime_error);
  EXPECT_THROW(Size(512, {.dimension = Dimension::GiB}), std::runtime_error);
  // EXPECT_THROW looks at the type alone, so the text is compared here. That the same call throws
  // at all is checked above.
  try {
    Size(512, {.value = 2.0});
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Insufficient or redundant data when initializing size");
  }
  EXPECT_THROW(Size(512, {.value = 1e30, .dimension = Dimension::TiB}), std::overflow_error);
  EXPECT_THROW(Size(512, {.value = std::nan(""), .dimension = Dimension::MiB}),
               std::overflow_error);
  EXPECT_THROW(Size(0, {.value = 1.0, .dimension = Dimension::MiB}), DivisionByZero);
}

TEST(Size, ArithmeticWorksOnSectorsAndResetsTheOffset) {
  const Size a(512, {.sectors = 100, .from_sector = 100});
  const Size b(4096, {.sectors = 50, .from_sector = 200});
  const Size sum = a + b;
  // Sectors are added as bare counts, 100 + 50, and the left operand's sector size is kept: 150 x
  // 512 bytes is 0.073 MiB, shown as 0.08.
  EXPECT_EQ(sum.sectors(), 150);
  EXPECT_EQ(sum.sector_size(), 512);
  EXPECT_EQ(sum.string(), "0.08 Mb");
  EXPECT_EQ(sum.from_sector(), 0);

  const std::vector<Size> sizes = {Size(512, {.sectors = 1}), Size(4096, {.sectors = 2}),
                                   Size(512, {.sectors = 3})};
  const Size total = std::accumulate(sizes.begin(), sizes.end(), Size(512, {.sectors = 0}));
  EXPECT_EQ((0 + sizes[0]).sectors(), 1);
  EXPECT_EQ(total.sectors(), 6);

  EXPECT_EQ((a - b).sectors(), 50);
  EXPECT_EQ((b - a).sectors(), -50);
  EXPECT_EQ((b - a).sector_size(), 4096);
  EXPECT_EQ((Size(512, {.sectors = 7}) / 2).sectors(), 3);
  // Division rounds down, not towards zero as C++ integers do: -7 / 2 is -4.
  EXPECT_EQ((Size(512, {.sectors = -7}) / 2).sectors(), -4);
  EXPECT_EQ(Size(512, {.sectors = 1048576}) / Size(512, {.sectors = 2097152}), 0.5);

  EXPECT_THROW(Size(512, {.sectors = 1}) / 0, DivisionByZero);
  EXPECT_THROW(Size(512, {.sectors = 1}) / Size(512, {.sectors = 0}), DivisionByZero);
  const Size huge(512, {.sectors = std::numeric_limits<std::int64_t>::max()});
  EXPECT_THROW(huge + huge, std::overflow_error);
}

TEST(Size, KeepsTheOffsetItIsGiven) {
  // A negative offset is kept as given, and moving the offset leaves the sector count alone.
  Size size(512, {.sectors = 2048, .from_sector = -1});
  EXPECT_EQ(size.from_sector(), -1);
  size.set_from_sector(2048);
  EXPECT_EQ(size.from_sector(), 2048);
  EXPECT_EQ(size.sectors(), 2048);
}

}  // namespace
}  // namespace tevra_installer
