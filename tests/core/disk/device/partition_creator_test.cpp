// Layout of new partitions on labels held in memory over image files. The
// geometry cases use a grain of 8 sectors, handed to the creator, so that the
// numbers stay readable; real devices give 2048.
#include "core/disk/device/partition_creator.h"

#include <gtest/gtest.h>

#include "core/disk/device/parted_objects.h"
#include "tests/support/disk_image.h"

namespace tevra_installer {
namespace {

using tevra_test::make_image;
using tevra_test::TempDir;

// Lays out an empty label in memory, hands PartitionCreator a made-up free region of it and a
// PartitionInfo, and compares the partition that comes back by its first and last sector, type and
// flags. A case runs from fresh() through region() and info() to create_partition(), and span()
// reads the outcome. The region need not match the label's real free space, so a case can pick its
// sectors freely. Creating does not touch the label: the partition belongs to it only after
// add_exact(), which is why one label can serve several creations in a row.
class PartitionCreatorTest : public ::testing::Test {
 protected:
  DiskHandle fresh(const std::string& table, PedSector sectors = 1000) {
    return parted_fresh_disk(parted_device(make_image(dir_, sectors, table + ".img")), table);
  }
  // A free region of the label with exactly this geometry.
  static PartedPartitionPtr region(const DiskHandle& disk, PedSector start, PedSector end,
                                   bool logical = false) {
    // Zeroed first, so the fields not set below hold null or 0 rather than leftovers from the
    // stack.
    PedPartition entry{};
    entry.type = logical ? PedPartitionType(PED_PARTITION_FREESPACE | PED_PARTITION_LOGICAL)
                         : PED_PARTITION_FREESPACE;
    entry.geom.start = start;
    entry.geom.end = end;
    // libparted gives -1 as the number of an entry that is not a numbered partition, such as free
    // space.
    entry.num = -1;
    return PartedPartition::free_region_copy(disk, entry);
  }
  static PartitionInfo info(std::int64_t sectors, std::int64_t bias = 0) {
    auto result = tevra_test::partition_info(sectors, Filesystem::Ext4);
    // The bias is kept in the size as its start offset, counted from the region's first sector, or
    // from its end when negative.
    result.size->set_from_sector(bias);
    return result;
  }
  static std::pair<PedSector, PedSector> span(const PartedPartitionPtr& p) {
    // Both sectors are inclusive: 64 sectors from sector 8 give {8, 71}.
    return {p->geometry().start, p->geometry().end};
  }

  TempDir dir_;
  // Offset 0 and grain 8 make each multiple of 8 an aligned sector.
  AlignmentPtr grain8_ = parted_alignment(0, 8);
};

TEST_F(PartitionCreatorTest, AlignsStartsAndEnds) {
  struct Case {
    const char* name;
    const char* table;
    PedSector region_start, region_end;
    bool logical_region;
    std::int64_t sectors, bias;
    PedSector start, end;
  };
  // A start of 16 with bias 3 is 19, which lies nearer to 16 than to 24. A logical partition needs
  // room in front of it, so regions from 15 and from 16 both give 24, while a primary takes 16.
  // With bias -1 the 64 sectors are laid against the region's end: 895 - 64 + 1 = 832. For 902
  // sectors from 32 the end would be 933: GPT cuts it to the region's 895, msdos rounds it up to
  // 935, just before the multiple 936. An end cut by sector 500 falls back to 495.
  const Case cases[] = {
      {"primary at the first aligned sector", "gpt", 3, 900, false, 64, 0, 8, 71},
      {"bias moves to the nearest aligned sector", "gpt", 16, 900, false, 64, 3, 16, 79},
      {"logical skips a start right at the region", "msdos", 16, 900, true, 64, 0, 24, 87},
      {"logical skips one sector in", "msdos", 15, 900, true, 64, 0, 24, 87},
      {"primary in that region", "msdos", 15, 900, false, 64, 0, 16, 79},
      {"negative bias at the region's end", "gpt", 16, 895, false, 64, -1, 832, 895},
      {"gpt end stays inside the region", "gpt", 32, 895, false, 902, 0, 32, 895},
      {"msdos end may pass the last free region", "msdos", 32, 895, false, 902, 0, 32, 935},
      {"msdos end stays inside when a later entry ends further", "msdos", 32, 500, false, 600, 0,
       32, 495},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = fresh(c.table);
    PartitionCreator creator(region(disk, c.region_start, c.region_end, c.logical_region),
                             grain8_.get());
    auto partition = creator.create_partition(info(c.sectors, c.bias));
    EXPECT_EQ(span(partition), std::make_pair(c.start, c.end));
    // Creating alone must leave the label as it was.
    EXPECT_FALSE(partition->is_in(disk.get()));
    EXPECT_EQ(partition->type(), c.logical_region ? PED_PARTITION_LOGICAL : PED_PARTITION_NORMAL);
  }
}

TEST_F(PartitionCreatorTest, DefaultAlignmentIsTheDevicesOptimum) {
  auto disk = fresh("gpt", 204800);
  PedPartition* free_entry = nullptr;
  // The loop keeps the last free entry, should the label list more than one.
  for (PedPartition* e : parted_entries(disk.get())) {
    if (e->type == PED_PARTITION_FREESPACE)
      free_entry = e;
  }
  ASSERT_NE(free_entry, nullptr);
  PartitionCreator creator(PartedPartition::free_region_copy(disk, *free_entry));
  auto partition = creator.create_partition(info(4096));
  // No grain is handed over here, so the start is the device's 2048, and 4096 sectors end at 2048
  // + 4096 - 1 = 6143.
  EXPECT_EQ(span(partition), std::make_pair(PedSector{2048}, PedSector{6143}));
  partition->add_exact();
  EXPECT_TRUE(partition->is_in(disk.get()));
}

TEST_F(PartitionCreatorTest, TypeFileSystemAndBootFlag) {
  auto disk = fresh("msdos");
  // Nothing made here is added to the label, so each call can use the same region again. The info
  // comes by value, so the caller can go on changing its own.
  auto make = [&](PartitionInfo i) {
    return PartitionCreator(region(disk, 32, 895), grain8_.get()).create_partition(i);
  };

  auto extended_info = info(64);
  extended_info.extended = true;
  tevra_test::set_boot(extended_info, true);
  auto extended = make(extended_info);
  EXPECT_EQ(extended->type(), PED_PARTITION_EXTENDED);
  // The info names ext4, but an extended partition holds partitions and no file system, so the
  // type is dropped while the boot flag is kept.
  EXPECT_EQ(extended->get()->fs_type, nullptr);
  EXPECT_TRUE(extended->get_flag(PED_PARTITION_BOOT));

  // For an extended partition a missing file system is no error, unlike for the normal one in
  // Refusals.
  extended_info.filesystem.reset();
  EXPECT_NO_THROW(make(extended_info));

  for (std::optional<bool> boot : {std::optional<bool>{}, std::optional<bool>{false}}) {
    auto i = info(64);
    // set_boot() tells whether the info could take the value; one it cannot take is passed over.
    if (!tevra_test::set_boot(i, boot))
      continue;
    i.filesystem = Filesystem::Swap;
    auto partition = make(i);
    EXPECT_FALSE(partition->get_flag(PED_PARTITION_BOOT));
    ASSERT_NE(partition->get()->fs_type, nullptr);
    // Compared through the reverse mapping, because libparted's own name for swap need not be
    // spelled like ours.
    EXPECT_EQ(filesystem_from_parted_type(partition->get()->fs_type->name), Filesystem::Swap);
  }

  auto boot_info = info(64);
  tevra_test::set_boot(boot_info, true);
  EXPECT_TRUE(make(boot_info)->get_flag(PED_PARTITION_BOOT));
}

TEST_F(PartitionCreatorTest, Refusals) {
  auto disk = fresh("gpt");
  auto no_fs = info(64);
  no_fs.filesystem.reset();
  EXPECT_ANY_THROW(PartitionCreator(region(disk, 40, 900), grain8_.get()).create_partition(no_fs));

  // No aligned sector in a region of three sectors.
  EXPECT_THROW(PartitionCreator(region(disk, 41, 43), grain8_.get()).create_partition(info(2)),
               PartedError);

  // GPT has no extended partitions; libparted's reason comes through.
  auto extended = info(64);
  extended.extended = true;
  try {
    PartitionCreator(region(disk, 40, 900), grain8_.get()).create_partition(extended);
    // Reached only if nothing was thrown. FAIL() also leaves the test.
    FAIL() << "an extended partition on GPT was accepted";
  } catch (const PartedError& e) {
    // The wording belongs to libparted, so the test asks only that there is some.
    EXPECT_NE(std::string(e.what()), "");
  }
}

TEST_F(PartitionCreatorTest, AllGeometriesListsFreeRegionsFirst) {
  auto disk = fresh("gpt");
  auto partition =
      PartitionCreator(region(disk, 40, 900), grain8_.get()).create_partition(info(32));
  partition->add_exact();
  // The list below is worked out from this place, so the test stops here if the partition lies
  // elsewhere.
  ASSERT_EQ(span(partition), std::make_pair(PedSector{40}, PedSector{71}));

  std::vector<std::pair<PedSector, PedSector>> spans;
  for (const auto& g : PartitionCreator::all_geometries(disk.get()))
    spans.emplace_back(g.start, g.end);
  // GPT keeps 34 sectors at the front and 33 at the end of the 1000, which leaves 34 to 966. The
  // partition at 40 to 71 cuts that into two free regions, and these come before it although one
  // lies after it on the disk.
  const std::vector<std::pair<PedSector, PedSector>> expected = {{34, 39}, {72, 966}, {40, 71}};
  EXPECT_EQ(spans, expected);
}

}  // namespace
}  // namespace tevra_installer
