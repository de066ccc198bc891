// The system state over image files: whole-machine questions, the checks of
// a finished layout, and layout configurations applied in memory. File-system
// tools are recorders; the loop-device tests run the real ones.
#include "core/disk/device/system_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/disk/config/parser.h"
#include "core/translator.h"
#include "tests/support/disk_image.h"

namespace tevra_installer {
namespace {

using tevra_test::lay_out;
using tevra_test::make_image;
using tevra_test::PartSpec;
using tevra_test::RecordingTools;
using tevra_test::TempDir;
using Init = ActionInitializer;

// Counted in sectors of 512 bytes, 2048 to the MiB.
constexpr std::int64_t kSectors = 256 * 2048;  // 256 MiB

using tevra_test::used;

// The label areas at both ends of an image, where a commit would write.
std::string label_areas(const std::string& path) {
  // Takes 1 MiB from each end. The image must be at least that long, or the seek from its end
  // fails; at 256 MiB the two areas do not overlap.
  std::ifstream in(path, std::ios::binary);
  std::string head(1 << 20, '\0'), tail(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The size is unsigned, so it is made a signed offset before the minus sign is applied.
  in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return head + tail;
}

// Gives each test its own directory for images and its own recorder. No test hands the recorder to
// a state, yet the calls made by apply_changes() appear in it, so it has to exist while the state
// works.
class SystemStateTest : public ::testing::Test {
 protected:
  // A disk with one 64 MiB primary partition, the boot flag as asked.
  DeviceStatePtr disk(const std::string& name, bool boot_flag = false, bool make_ext4 = false) {
    const auto path = make_image(dir_, kSectors, name);
    // Both ends are inclusive: sectors 2048 to 133119 are 131072 sectors, or 64 MiB, after a free
    // first MiB. The table is written before the DeviceState is built, so that the state finds the
    // partition.
    lay_out(path, "msdos",
            {PartSpec{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "ext4", boot_flag, make_ext4}});
    return std::make_shared<DeviceState>(path);
  }
  DeviceStatePtr blank_disk(const std::string& name) {
    return std::make_shared<DeviceState>(make_image(dir_, kSectors, name));
  }

  TempDir dir_;
  RecordingTools tools_;
};

TEST_F(SystemStateTest, MachineWithoutDisks) {
  SystemState state({});
  EXPECT_FALSE(state.has_changes());
  // With no disks there is nothing to write, and this must return without throwing.
  state.apply_changes();
  EXPECT_TRUE(state.get_bootable_devices().empty());
  EXPECT_TRUE(state.get_fstab_data().empty());
  EXPECT_EQ(state.get_root_partition(), nullptr);
  const auto error = state.validate();
  ASSERT_TRUE(error);
  // Neither a root nor a bootable disk exists here, so the message also shows that the root rule
  // is checked first.
  EXPECT_EQ(error->message(), "You must specify at least one partition with \"/\" mountpoint");
  EXPECT_EQ(state.to_string(), "[]");
}

TEST_F(SystemStateTest, TextFormListsTheDisksInOrder) {
  auto a = blank_disk("a.img");
  auto b = blank_disk("b.img");
  SystemState state({a, b});
  EXPECT_EQ(state.to_string(), "[" + a->path() + ", " + b->path() + "]");
  ASSERT_EQ(state.devices_states().size(), 2u);
  // Compares pointers: the state shares the caller's disk objects, which is why later tests can
  // change a disk and ask the state about it.
  EXPECT_EQ(state.devices_states()[0], a);
}

// Disk A and disk B each hold one partition; the case says which carries the
// boot flag, which disk is marked bootable and whether A's partition is "/".
TEST_F(SystemStateTest, ValidationRulesInOrder) {
  struct Case {
    const char* name;
    bool root;
    bool flag_a, flag_b;
    bool bootable_a, bootable_b;
    // "{a}" and "{b}" stand for the disks' paths.
    const char* message;
    // The disks that are both marked bootable and hold a partition with the boot flag. One of the
    // two alone is not enough, as the second and fourth cases show.
    std::vector<std::string> bootable_devices;
  };
  const std::vector<Case> cases = {
      {"no root",
       false,
       true,
       false,
       true,
       false,
       "You must specify at least one partition with \"/\" mountpoint",
       {"{a}"}},
      {"boot flag on a disk not marked",
       true,
       true,
       false,
       false,
       false,
       "You must specify at least one disk as bootable",
       {}},
      {"second marked disk lacks a boot partition",
       true,
       true,
       false,
       true,
       true,
       "Device {b} specify as bootable. It is necessary to specify at least one bootable "
       "partition on this disk.",
       {"{a}"}},
      {"marked disk without boot partition",
       true,
       false,
       true,
       true,
       false,
       "Device {a} specify as bootable. It is necessary to specify at least one bootable "
       "partition on this disk.",
       {}},
      {"valid", true, true, false, true, false, "", {"{a}"}},
  };
  // Numbers the images so that each round works on fresh files; it is advanced after the second
  // disk, so both disks of a round share a number.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = disk("a" + std::to_string(n) + ".img", c.flag_a);
    auto b = disk("b" + std::to_string(n++) + ".img", c.flag_b);
    a->set_bootable(c.bootable_a);
    b->set_bootable(c.bootable_b);
    if (c.root)
      used(*a).front()->set_mountpoint(Mountpoint("/"));
    SystemState state({a, b});

    // Replaces the first occurrence of each placeholder, which is enough for these messages; 3 is
    // the length of "{a}".
    const auto fill = [&](std::string text) {
      for (const auto& [key, value] : {std::pair{"{a}", a->path()}, std::pair{"{b}", b->path()}}) {
        if (auto pos = text.find(key); pos != std::string::npos)
          text.replace(pos, 3, value);
      }
      return text;
    };
    const auto error = state.validate();
    // An empty message stands for a layout that must pass.
    if (*c.message) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), fill(c.message));
      // The error is about the layout as a whole and not about a block of a configuration, so it
      // carries no block.
      EXPECT_EQ(error->block_data(), nullptr);
      EXPECT_EQ(error->code(), 1);
    } else {
      EXPECT_EQ(error, nullptr);
    }
    std::vector<std::string> expected;
    for (const auto& path : c.bootable_devices)
      expected.push_back(fill(path));
    // Asked in the failing cases too: the list does not depend on the validation having passed.
    EXPECT_EQ(state.get_bootable_devices(), expected);
  }
}

// A second partition on a directory already taken is refused however the
// directory is spelled; swap space may be spread over several partitions.
TEST_F(SystemStateTest, MountPointsAreComparedAsDirectories) {
  struct Case {
    const char* second;
    const char* third;
    // The spelling the message must quote, which is that of the later partition as it was written,
    // not a normalized one. Without a value the layout is valid.
    std::optional<std::string> repeated;
  };
  // Repeated and trailing slashes do not count, so "//" collides with the root on the first disk.
  // Whole names are compared, so "/home2" is not "/home", and a directory below another one is
  // allowed.
  const Case cases[] = {
      {"/home", "/home/", "/home/"},
      {"/home/", "//home", "//home"},
      {"//", "/srv", "//"},
      {"/home", "/home2", std::nullopt},
      {"/srv", "/srv/a", std::nullopt},
      {"none", "none", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.second) + " " + c.third);
    // This disk meets the root and boot rules by itself, which leaves the mount points as the one
    // thing that can fail.
    auto a = disk("a" + std::to_string(n) + ".img", true);
    auto b = disk("b" + std::to_string(n) + ".img");
    auto d = disk("c" + std::to_string(n++) + ".img");
    a->set_bootable(true);
    used(*a).front()->set_mountpoint(Mountpoint("/"));
    used(*b).front()->set_mountpoint(Mountpoint(c.second));
    used(*d).front()->set_mountpoint(Mountpoint(c.third));
    // The state is a temporary and gone after this line, so the error must not depend on it.
    const auto error = SystemState({a, b, d}).validate();
    if (c.repeated) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), "Mountpoint \"" + *c.repeated + "\" has already been used");
    } else {
      EXPECT_EQ(error, nullptr);
    }
  }
}

TEST_F(SystemStateTest, RootIsTheFirstInDiskThenPartitionOrder) {
  auto a = blank_disk("a.img");
  auto b = disk("b.img");
  auto c = disk("c.img");
  // The later disk gets its root first, to show that the order of the disks decides and not the
  // order of the calls. The blank disk in front has no partition and is passed over.
  used(*c).front()->set_mountpoint(Mountpoint("/"));
  used(*b).front()->set_mountpoint(Mountpoint("/"));
  SystemState state({a, b, c});
  EXPECT_EQ(state.get_root_partition(), used(*b).front());

  // The state already exists when this changes, so the root has to be looked up anew on each
  // request.
  used(*b).front()->set_mountpoint(Mountpoint("/home"));
  EXPECT_EQ(state.get_root_partition(), used(*c).front());
}

// Both FAT variants share the word vfat. An unknown file system and a missing one both give no
// word, not an empty one.
TEST_F(SystemStateTest, FstabTypeWords) {
  const std::vector<std::pair<std::optional<Filesystem>, std::optional<std::string>>> cases = {
      {Filesystem::Swap, "swap"},   {Filesystem::Btrfs, "btrfs"},
      {Filesystem::Fat16, "vfat"},  {Filesystem::Fat32, "vfat"},
      {Filesystem::Ext2, "ext2"},   {Filesystem::Ext3, "ext3"},
      {Filesystem::Ext4, "ext4"},   {Filesystem::Jfs, "jfs"},
      {Filesystem::Xfs, "xfs"},     {Filesystem::Unknown, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [filesystem, word] : cases)
    EXPECT_EQ(SystemState::filesystem_to_fstab_value(filesystem), word);
}

TEST_F(SystemStateTest, PartitionsWithoutMountPointGiveNoFstabEntry) {
  SystemState state({disk("a.img"), blank_disk("b.img")});
  EXPECT_TRUE(state.get_fstab_data().empty());
}

TEST_F(SystemStateTest, ChangesAndWhoMadeThem) {
  auto a = disk("a.img");
  auto b = disk("b.img");
  SystemState state({a, b});
  EXPECT_FALSE(state.has_changes());

  // A change made directly on a partition is recorded as the user's, and the state sees it through
  // the disk.
  used(*b).front()->set_mountpoint(Mountpoint("/srv"));
  EXPECT_TRUE(state.has_changes());
  EXPECT_TRUE(state.has_changes(Init::User));
  EXPECT_FALSE(state.has_changes(Init::Config));

  // Re-marking replaces the initiator instead of adding a second one, and the recorded action
  // itself stays, as the last check on this partition shows.
  state.set_all_actions_initializer(Init::Config);
  EXPECT_FALSE(state.has_changes(Init::User));
  EXPECT_TRUE(state.has_changes(Init::Config));
  EXPECT_TRUE(used(*b).front()->there_is_action(ActionCode::Mountpoint_set));

  // The state's own list counts as well, and is re-marked with the disks'.
  SystemState own({a});
  // Disk a was never changed, so the user's change found next can come from the state's own list
  // alone.
  own.append_action(ActionCode::Label_set, Init::User);
  EXPECT_TRUE(own.has_changes(Init::User));
  own.set_all_actions_initializer(Init::Config);
  EXPECT_FALSE(own.has_changes(Init::User));
}

// Disks a and c are to be formatted and b is left alone. The first run fails at a and must not
// reach c; the second run has no failure set and must do both, still without touching b.
TEST_F(SystemStateTest, ApplyWritesOnlyChangedDisksAndStopsAtTheFirstError) {
  auto a = disk("a.img", false, true);
  auto b = disk("b.img", false, true);
  auto c = disk("c.img", false, true);
  used(*a).front()->set_to_format(true);
  used(*c).front()->set_to_format(true);
  SystemState state({a, b, c});

  tools_.fail_on = used(*a).front()->path();
  EXPECT_THROW(state.apply_changes(), std::runtime_error);
  // The failing call is recorded as well, so one entry means that work stopped there. The
  // assertion guards the index on the next line.
  ASSERT_EQ(tools_.calls.size(), 1u);
  EXPECT_EQ(tools_.calls[0].path, used(*a).front()->path());

  tools_.calls.clear();
  tools_.fail_on.clear();
  // The failed run left the change of disk a pending, so a is formatted now together with c.
  state.apply_changes();
  std::vector<std::string> formatted;
  for (const auto& call : tools_.calls)
    formatted.push_back(call.path);
  EXPECT_EQ(formatted,
            (std::vector<std::string>{used(*a).front()->path(), used(*c).front()->path()}));
  // Applying does not clear the recorded actions, even when it succeeds. A caller cannot use
  // has_changes() to learn whether the changes were written.
  EXPECT_TRUE(state.has_changes());
}

// --- Layout configurations ------------------------------------------------------

class ImplementConfigTest : public SystemStateTest {
 protected:
  // Tests keep the returned configuration, since they compare the block of an error with the
  // blocks held in it.
  std::shared_ptr<LayoutConfig> parse(const std::string& text) {
    return ConfigParser().parse_text(text);
  }
};

TEST_F(ImplementConfigTest, AppliedInMemoryAndMarkedAsTheConfiguration) {
  auto a = disk("a.img");
  // Taken before the state works on the disk and compared at the end, to prove that the image
  // itself was not written.
  const auto before = label_areas(a->path());
  SystemState state({a});
  const auto config = parse("-disk -path " + a->path() +
                            " -table msdos -bootable\n"
                            "-partition -size 100 MiB -filesystem ext4 -format -flags boot "
                            "-mountpoint /\n"
                            "-partition -size max -filesystem swap -mountpoint none\n");
  EXPECT_EQ(state.implement_config_data(*config), nullptr);

  EXPECT_TRUE(a->bootable());
  EXPECT_TRUE(a->there_is_action(ActionCode::Device_table_changed));
  const auto partitions = used(*a);
  // The new table drops the 64 MiB partition the disk came with; what remains are the two from the
  // configuration.
  ASSERT_EQ(partitions.size(), 2u);
  EXPECT_EQ(partitions[0]->mountpoint()->string(), "/");
  EXPECT_TRUE(partitions[1]->mountpoint()->is_swap());
  // Once the whole configuration has been applied, its actions belong to the configuration and
  // none is left as the user's.
  EXPECT_TRUE(state.has_changes(Init::Config));
  EXPECT_FALSE(state.has_changes(Init::User));
  EXPECT_EQ(state.validate(), nullptr);
  EXPECT_EQ(state.get_bootable_devices(), std::vector<std::string>{a->path()});
  EXPECT_EQ(label_areas(a->path()), before);
  // The configuration asks for a format, but that is only recorded until apply_changes().
  EXPECT_TRUE(tools_.calls.empty());
  // No file system is made yet: no UUID for the table.
  EXPECT_THROW(state.get_fstab_data(), std::logic_error);
}

// Blocks are applied in order and the first failure ends the work without undoing the earlier
// ones. A caller that wants the old layout back must restore it itself.
TEST_F(ImplementConfigTest, MissingDiskStopsAfterTheBlocksBefore) {
  auto a = blank_disk("a.img");
  SystemState state({a});
  const auto config = parse("-disk -path " + a->path() +
                            " -table gpt\n"
                            "-partition -size 10 MiB -filesystem ext4 -mountpoint /\n"
                            "-disk -path /dev/tevra-no-such-disk -table msdos\n"
                            "-partition -size 10 MiB -filesystem ext4 -mountpoint /home\n");
  const auto error = state.implement_config_data(*config);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Device \"/dev/tevra-no-such-disk\" not found");
  // The very block object of the second disk, so the message can point at the place in the
  // configuration.
  EXPECT_EQ(error->block_data(), config->devices_data()[1]->block_data());
  EXPECT_EQ(error->code(), 1);
  // The first disk keeps its changes as they were recorded.
  EXPECT_EQ(used(*a).size(), 1u);
  // Re-marking comes after the last block. As the second block failed, the first disk's actions
  // still count as the user's.
  EXPECT_TRUE(state.has_changes(Init::User));
  EXPECT_FALSE(state.has_changes(Init::Config));
}

// The root of 300 MiB alone exceeds the disk of 256 MiB. The disk's own message is kept whole
// behind the prefix "Error applying template: ".
TEST_F(ImplementConfigTest, ErrorOfABlockIsWrappedInPlace) {
  auto a = blank_disk("a.img");
  SystemState state({a});
  const auto config = parse("-disk -path " + a->path() +
                            " -table msdos\n"
                            "-partition -size 300 MiB -filesystem ext4 -mountpoint /\n"
                            "-partition -size max -filesystem ext4 -mountpoint /home\n");
  const auto error = state.implement_config_data(*config);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Error applying template: The layout needs 301.0 Mb, disk " +
                                  a->path() + " has 256.0 Mb");
  EXPECT_EQ(error->code(), 1);
}

// A root of 12 GiB on a disk of 8 GiB: the refusal names the root's line,
// not the swap partition after it, which the root would leave no room.
TEST_F(ImplementConfigTest, PartitionLargerThanTheDiskIsNamed) {
  // Shifting by 21 turns GiB into sectors: 8 x 2097152 = 16777216. The local name hides the
  // fixture's disk() helper within this test.
  const auto disk = std::make_shared<DeviceState>(make_image(dir_, 8ll << 21, "8g.img"));
  SystemState state({disk});
  const auto config = parse("-disk -path " + disk->path() +
                            " -table msdos -bootable\n"
                            "-partition -size 12G -type primary -filesystem ext4 -format -flags "
                            "boot\n    -mountpoint / -options errors=remount-ro\n"
                            "-partition -size 2G -type primary -filesystem swap -format\n"
                            "    -mountpoint none -options sw\n");
  const auto error = state.implement_config_data(*config);
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->block_data());
  // The block is that of the first partition, not that of the disk, because this partition by
  // itself cannot fit.
  EXPECT_EQ(error->block_data(), config->devices_data()[0]->partitions_data()[0]->block_data());
  const std::string block = error->block_data()->to_string();
  EXPECT_EQ(error->to_string(), "Error in block - \"" + block +
                                    "\". Error applying template: The partition needs 12.0 Gb, "
                                    "and 8.0 Gb of disk " +
                                    disk->path() + " is left for it");
  // The error was made under the default locale and is turned into text again here, so it must
  // keep its message and sizes in a form that can still be translated, units included.
  Translator::change_locale("ru_RU");
  const std::string russian = error->to_string();
  // The locale is shared by the whole program; it is set back at once so that later comparisons
  // see the English texts.
  Translator::reset();
  EXPECT_EQ(russian, "Ошибка в блоке - \"" + block +
                         "\". Ошибка применения шаблона: Разделу нужно 12.0 Гб, а на диске " +
                         disk->path() + " для него остаётся 8.0 Гб");
  // A refused layout records nothing on its disk, neither the new table nor the boot mark.
  EXPECT_FALSE(disk->has_changes());
}

TEST_F(ImplementConfigTest, LayoutTheTableCannotHoldIsAnErrorOfItsBlock) {
  // The layout language lets a user write what libparted then refuses: two
  // extended partitions on msdos, an extended one on GPT.
  for (const char* table : {"msdos", "gpt"}) {
    auto a = blank_disk(std::string("a-") + table + ".img");
    SystemState state({a});
    const auto config =
        parse("-disk -path " + a->path() + " -table " + table +
              "\n"
              "-partition -size 20 MiB -type extended\n"
              "-partition -size 10 MiB -type logical -filesystem ext4 -mountpoint /\n"
              "-partition -size 20 MiB -type extended\n");
    std::shared_ptr<ConfigError> error;
    // The refusal must come back as an error value. An exception from libparted that got through
    // would end the caller's work without naming a block.
    ASSERT_NO_THROW(error = state.implement_config_data(*config)) << table;
    ASSERT_TRUE(error) << table;
    // Here the whole disk's block is named, unlike a partition that is too large by itself.
    EXPECT_EQ(error->block_data(), config->devices_data()[0]->block_data());
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(error->message().rfind("Error applying template: ", 0), 0u) << error->message();
  }
}

TEST_F(ImplementConfigTest, OneDiskInTwoBlocks) {
  auto a = blank_disk("a.img");
  SystemState state({a});
  // The second block keeps the partition the first one made, by its path.
  const auto config =
      parse("-disk -path " + a->path() +
            " -table msdos\n"
            "-partition -size 20 MiB -filesystem ext4 -mountpoint /\n"
            "-disk -path " +
            a->path() + " -bootable\n" + "-partition -path " + a->path() + "1 -mountpoint /srv\n" +
            "-partition -size 30 MiB -filesystem ext4 -mountpoint /home\n");
  ASSERT_EQ(state.implement_config_data(*config), nullptr);
  // The first partition exists in memory only, yet the second block finds it by path and changes
  // its mount point instead of adding a third. That block names no table, so the earlier
  // partitions stay.
  ASSERT_EQ(used(*a).size(), 2u);
  EXPECT_TRUE(a->bootable());
  EXPECT_EQ(used(*a)[0]->mountpoint()->string(), "/srv");
  EXPECT_EQ(used(*a)[1]->mountpoint()->string(), "/home");
}

// What the file-system programs would refuse after the table is written is
// refused by the validation, with the same message, before anything runs.
TEST_F(ImplementConfigTest, FilesystemWorkThatWouldFailIsRefusedBeforehand) {
  // Added to every case so that the root and boot rules are met and the file-system rule alone
  // decides. The disk has room for it: 64 MiB are taken and 100 MiB are added out of 256.
  const std::string root =
      "-partition -size 100 MiB -filesystem ext4 -flags boot -mountpoint / -options defaults\n";
  enum class Content { ext4, ntfs, nothing };
  struct Case {
    const char* name;
    Content content;
    std::string blocks;  // "{a}" stands for the disk's path
    std::optional<std::string> error;
  };
  const std::string unknown = "The file system unknown is not supported";
  // An unknown file system is refused only when it is to be formatted or labelled; keeping or
  // replacing it is fine. Label limits count for new and kept file systems alike:
  // "EFI-SYSTEM-PART" has 15 bytes where fat32 takes 11.
  const std::vector<Case> cases = {
      {"format of an unknown file system", Content::ntfs, "-partition -path {a}1 -format\n",
       unknown},
      {"label of an unknown file system", Content::ntfs, "-partition -path {a}1 -label data\n",
       unknown},
      {"unknown file system kept as it is", Content::ntfs,
       "-partition -path {a}1 -mountpoint /win -options ro\n", std::nullopt},
      {"unknown file system replaced", Content::ntfs, "-partition -path {a}1 -filesystem ext4\n",
       std::nullopt},
      {"format without a file system", Content::nothing, "-partition -path {a}1 -format\n",
       "Partition {a}1 has no file system: choose one to format it or to set its label"},
      {"label without a file system", Content::nothing, "-partition -path {a}1 -label data\n",
       "Partition {a}1 has no file system: choose one to format it or to set its label"},
      {"label too long for fat32", Content::ext4,
       "-partition -size 32 MiB -filesystem fat32 -label EFI-SYSTEM-PART\n",
       "The label \"EFI-SYSTEM-PART\" is too long for fat32: at most 11 bytes"},
      {"label too long for a kept ext4", Content::ext4,
       "-partition -path {a}1 -label " + std::string(17, 'x') + "\n",
       "The label \"" + std::string(17, 'x') + "\" is too long for ext4: at most 16 bytes"},
      {"label xfs cannot hold", Content::ext4,
       "-partition -path {a}1 -filesystem xfs -format -label a+b\n",
       "The label \"a+b\" contains characters that xfs labels cannot hold"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ntfs = c.content == Content::ntfs;
    auto a = disk("a" + std::to_string(n++) + ".img", false, c.content == Content::ext4);
    const auto fill = [&](std::string text) {
      // Replaces all occurrences. The loop ends because a disk's path does not contain the
      // placeholder itself.
      for (auto pos = text.find("{a}"); pos != std::string::npos; pos = text.find("{a}"))
        text.replace(pos, 3, a->path());
      return text;
    };
    if (ntfs) {
      // What libparted's probe reads in the boot sector: the signature and
      // the sector count, which must match the partition's.
      std::fstream image(a->path(), std::ios::in | std::ios::out | std::ios::binary);
      // The partition starts at sector 2048, that is at byte 1048576, and the signature stands 3
      // bytes into its boot sector.
      image.seekp(2048 * 512 + 3);
      image << "NTFS    ";
      const std::uint64_t sectors = 2048 * 64;
      image.seekp(2048 * 512 + 0x28);
      // Written byte by byte with the lowest first, whatever the byte order of the machine: 131072
      // is 0x20000, so the third byte is 2 and the others are 0.
      for (int i = 0; i < 8; ++i)
        image.put(static_cast<char>((sectors >> (8 * i)) & 0xff));
    }
    // The disk was read before the boot sector was written, so it is opened again. The stream
    // closed at the end of the block above, which puts its bytes in the file first.
    a = std::make_shared<DeviceState>(a->path());
    if (ntfs) {
      // Makes sure the probe recognized the signature; otherwise the cases for an unknown file
      // system would test a partition without one.
      ASSERT_EQ(used(*a).front()->filesystem(), Filesystem::Unknown);
    }
    SystemState state({a});
    // Applying the configuration must succeed even in the cases that fail: the refusal belongs to
    // validate(), which sees the finished layout.
    ASSERT_EQ(state.implement_config_data(
                  *parse("-disk -path " + a->path() + " -bootable\n" + fill(c.blocks) + root)),
              nullptr);
    const auto error = state.validate();
    // Comparing optionals covers both outcomes at once, and a mismatch prints the message that
    // came instead.
    EXPECT_EQ(error ? std::optional(error->message()) : std::nullopt,
              c.error ? std::optional(fill(*c.error)) : std::nullopt);
  }
}

// A configuration without blocks succeeds and changes no disk, but the re-marking still runs and
// takes over the label the user had set.
TEST_F(ImplementConfigTest, EmptyConfigurationRemarksWhatIsPending) {
  auto a = disk("a.img");
  SystemState state({a});
  used(*a).front()->set_label("data");
  EXPECT_EQ(state.implement_config_data(LayoutConfig()), nullptr);
  EXPECT_FALSE(state.has_changes(Init::User));
  EXPECT_TRUE(state.has_changes(Init::Config));
}

}  // namespace
}  // namespace tevra_installer
