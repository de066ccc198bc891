// The disk layer's pure parts: fstab lines, label rules, argument checks and
// the test-environment device list. Nothing here opens a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/disk/device/utils.h"
#include "core/disk/structures.h"
#include "tests/support/test_support.h"

namespace {

using namespace tevra_installer;
using tevra_test::ScopedEnv;

// Each row pairs the field values with the exact line expected: source, mount point, type,
// options, dump and pass. A missing type becomes auto, missing dump and pass numbers become 0, and
// an option list that is empty or holds only empty strings becomes defaults.
TEST(FstabLine, WritesFieldsWithEscapesAndDefaults) {
  struct Case {
    FstabData data;
    std::string line;
  };
  // Escapes are a backslash and three octal digits, so a space is \040, a tab \011 and a backslash
  // \134. The newline row matters most: unescaped, that mount point would add a second entry to
  // fstab. In its result, \0400 is the escape \040 followed by a plain 0. Bytes of UTF-8 letters
  // pass through unchanged.
  const Case cases[] = {
      {{"1234-ABCD", "/boot/efi", "vfat", {"umask=0077"}, 0, 1},
       "UUID=1234-ABCD /boot/efi vfat umask=0077 0 1"},
      {{"u", "/", "ext4", {"noatime", "errors=remount-ro"}, std::nullopt, std::nullopt},
       "UUID=u / ext4 noatime,errors=remount-ro 0 0"},
      {{"u", "none", "swap", {}, 0, 0}, "UUID=u none swap defaults 0 0"},
      {{"u", "/data", std::nullopt, {"", ""}, 1, 2}, "UUID=u /data auto defaults 1 2"},
      {{"u", "/my data\tx", "ext4", {}, {}, {}}, "UUID=u /my\\040data\\011x ext4 defaults 0 0"},
      {{"u", "/a\nUUID=x / ext4 defaults 0 0", "ext4", {}, {}, {}},
       "UUID=u /a\\012UUID=x\\040/\\040ext4\\040defaults\\0400\\0400 ext4 defaults 0 0"},
      {{"u", "/back\\slash", "ext4", {"opt with\rcr", "x\x7f"}, {}, {}},
       "UUID=u /back\\134slash ext4 opt\\040with\\015cr,x\\177 0 0"},
      {{"u v", "/", "ext4", {}, {}, {}}, "UUID=u\\040v / ext4 defaults 0 0"},
      {{"u", "/\xd0\xb4", "ext4", {}, {}, {}}, "UUID=u /\xd0\xb4 ext4 defaults 0 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fstab_line(c.data), c.line) << c.line;
  }
}

// Fields in fstab are split at blanks, so an empty source or mount point would shift the later
// fields one place to the left. Both are refused instead of written.
TEST(FstabLine, RefusesEntriesThatCannotMount) {
  EXPECT_THROW(fstab_line({"", "/", "ext4", {}, {}, {}}), std::invalid_argument);
  EXPECT_THROW(fstab_line({"u", "", "ext4", {}, {}, {}}), std::invalid_argument);
}

// Limits count bytes, not letters, and rows on either side of a limit pin it: 16 passes and 17
// fails for ext4, 11 and 12 for FAT16, 15 and 16 for swap, 255 and 256 for btrfs.
TEST(LabelRules, LengthAndCharactersPerFilesystem) {
  struct Case {
    Filesystem filesystem;
    std::optional<std::string> label;
    bool accepted;
  };
  // Shell characters such as $(x) are legal in an ext label, while control characters are not. The
  // row with a NUL gives its length of 5 explicitly, because a plain C string would end at the NUL
  // and test only "nul", a valid label.
  const Case cases[] = {
      {Filesystem::Ext4, std::nullopt, true},
      {Filesystem::Ext4, "", true},
      {Filesystem::Ext4, std::string(16, 'a'), true},
      {Filesystem::Ext4, std::string(17, 'a'), false},
      {Filesystem::Ext2, "a b'\"$(x)`;|&", true},
      {Filesystem::Ext3, "\xd0\xb4\xd0\xb8\xd1\x81\xd0\xba", true},  // 8 bytes of UTF-8
      {Filesystem::Ext4, "tab\there", false},
      {Filesystem::Ext4, "line\nfeed", false},
      {Filesystem::Ext4, std::string("nul\0x", 5), false},
      {Filesystem::Fat32, "EFI SYSTEM", true},
      {Filesystem::Fat32, "efi-$(x)'", true},
      {Filesystem::Fat16, std::string(11, 'A'), true},
      {Filesystem::Fat16, std::string(12, 'A'), false},
      {Filesystem::Fat32, "A\"B", false},
      {Filesystem::Fat32, "A.B", false},
      {Filesystem::Fat32, "A*B", false},
      {Filesystem::Fat32, " LEADING", false},
      {Filesystem::Fat32, "\xd0\xb4", false},
      {Filesystem::Swap, std::string(15, 's'), true},
      {Filesystem::Swap, std::string(16, 's'), false},
      {Filesystem::Xfs, "root_fs-1.0", true},
      {Filesystem::Xfs, std::string(13, 'x'), false},
      {Filesystem::Xfs, "with space", false},
      {Filesystem::Xfs, "--", false},
      {Filesystem::Xfs, "a$(b)", false},
      {Filesystem::Btrfs, std::string(255, 'b'), true},
      {Filesystem::Btrfs, std::string(256, 'b'), false},
      {Filesystem::Jfs, std::string(16, 'j'), true},
      {Filesystem::Jfs, std::string(17, 'j'), false},
  };
  for (const auto& c : cases) {
    const std::string name = c.label ? *c.label : "<none>";
    if (c.accepted) {
      EXPECT_NO_THROW(PartitionUtils::check_label(c.filesystem, c.label)) << name;
    } else {
      EXPECT_THROW(PartitionUtils::check_label(c.filesystem, c.label), std::invalid_argument)
          << name;
    }
  }
}

// The label has 14 bytes against a limit of 11, and its capitals and spaces are allowed on FAT, so
// length is the only rule it breaks.
TEST(LabelRules, MessageNamesLabelAndLimit) {
  try {
    PartitionUtils::check_label(Filesystem::Fat32, "TOO LONG LABEL");
    // Reached only if check_label returns normally; an exception of another type passes the catch
    // below and fails the test too.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "The label \"TOO LONG LABEL\" is too long for fat32: at most 11 bytes");
  }
}

// The target is an ordinary file with known content, so a command that ran by mistake would harm
// no disk and could be noticed. The calls cover an unknown file system, an empty path, a path that
// a program would take for an option because of its leading dash, and labels that break the rules.
TEST(PartitionUtilsArguments, RefusedBeforeAnythingRuns) {
  tevra_test::TempDir dir;
  const std::string file = dir.write("not-a-disk", "content").string();
  tevra_test::LogSpy spy;
  EXPECT_THROW(PartitionUtils::format(file, Filesystem::Unknown, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(PartitionUtils::set_label(file, Filesystem::Unknown, "x"), std::invalid_argument);
  EXPECT_THROW(PartitionUtils::format("-dev/sda1", Filesystem::Ext4, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(PartitionUtils::format("", Filesystem::Ext4, std::nullopt), std::invalid_argument);
  EXPECT_THROW(PartitionUtils::format(file, Filesystem::Ext4, std::string(17, 'a')),
               std::invalid_argument);
  EXPECT_THROW(PartitionUtils::set_label(file, Filesystem::Fat32, "bad.label"),
               std::invalid_argument);
  // An empty log and unchanged content together show that the refusal came first.
  EXPECT_TRUE(spy.lines().empty());
  EXPECT_EQ(tevra_test::read_text(file), "content");
}

// A directory is enough for a true result, so the wait checks that the path exists, not that it is
// a block device. The short timeout keeps the missing case quick.
TEST(WaitForDeviceNode, ExistingAndMissingPaths) {
  tevra_test::TempDir dir;
  EXPECT_TRUE(PartitionUtils::wait_for_device_node(dir.path().string()));
  EXPECT_FALSE(PartitionUtils::wait_for_device_node((dir / "never").string(),
                                                    std::chrono::milliseconds(50)));
}

// A missing path and a regular file give the same result: a BlockDevice with only its node set.
// With no model or size to show, its text is the bare path.
TEST(DeviceReader, PathWithoutDeviceKeepsThePathAsItsText) {
  tevra_test::TempDir dir;
  for (const std::string& path : {(dir / "missing").string(), dir.write("file", "").string()}) {
    const BlockDevice device = DeviceReader::path_to_device(path);
    EXPECT_EQ(device, BlockDevice{.device_node = path});
    EXPECT_EQ(DeviceReader::device_string(device), path);
  }
}

// Units are powers of 1024: 20 shifted left by 30 is 20.00 Gb, and 512 shifted by 20 stays in Mb
// because it is below one Gb. An empty model leaves no double space behind.
TEST(DeviceReader, DeviceStringIsOneLineWithModelAndSize) {
  EXPECT_EQ(DeviceReader::device_string({"/dev/sda", "QEMU HARDDISK", 20ull << 30}),
            "/dev/sda QEMU HARDDISK (20.00 Gb)");
  EXPECT_EQ(DeviceReader::device_string({"/dev/sdb", "", 512ull << 20}), "/dev/sdb (512.00 Mb)");
  EXPECT_EQ(DeviceReader::device_string({"/dev/sdc", "X", 3ull << 40}), "/dev/sdc X (3.00 Tb)");
}

TEST(DeviceReader, TestEnvironmentRefusesAnythingButLoopDevices) {
  ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  tevra_test::TempDir dir;
  const std::string file = dir.write("disk.img", "").string();
  // Each name is listed alone, so each must be refused by itself, be it a disk path, a character
  // device, a missing path or a regular file.
  for (const std::string name :
       {"/dev/vda", "/dev/sda", "/dev/null", "/nonexistent", file.c_str()}) {
    ScopedEnv devices("TEVRA_INSTALLER_DEVICES", name);
    EXPECT_THROW(DeviceReader::all_physical_devices(), std::runtime_error) << name;
  }
  // Lists with nothing between their separators name no device, which gives an empty result and
  // not an error.
  for (const char* empty : {"", ":", " , "}) {
    ScopedEnv devices("TEVRA_INSTALLER_DEVICES", std::string(empty));
    EXPECT_TRUE(DeviceReader::all_physical_devices().empty()) << empty;
  }
  // With the variable unset, the test environment yields no devices and does not fall back to the
  // machine's own disks.
  ScopedEnv unset("TEVRA_INSTALLER_DEVICES", std::nullopt);
  EXPECT_TRUE(DeviceReader::all_physical_devices().empty());
}

}  // namespace
