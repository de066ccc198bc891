// Disks as other tools leave them, on loop devices over sparse images the
// test creates: for each, what reading names, what the confirmation says a
// new table destroys, and that installing a layout onto it leaves nothing
// old to be found while another disk of the same kind keeps every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/disk_reading.h"
#include "core/disk/disks_layouts_manager.h"
#include "tests/support/disk_corpus.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer {
namespace {

using tevra_test::LoopDisk;
using tevra_test::run_quietly;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

// 128 MiB is 262144 sectors of 512 bytes, so the last sector is number 262143, where GPT keeps its
// backup header.
constexpr std::uint64_t kDiskBytes = 128ull << 20;
constexpr std::uint64_t kSector = 512;

// Partitions of 16 MiB at 1 MiB, 17 MiB, ... as the tables below hold them.
std::uint64_t partition_offset(int number) {
  // Numbers start at 1. Partition 2 starts at sector 2048 + 32768 = 34816, which is byte 17825792
  // or 17 MiB. The start values in the sfdisk scripts below must agree with this formula, or file
  // systems would land outside their partitions.
  return (2048 + 32768ull * static_cast<std::uint64_t>(number - 1)) * kSector;
}
// Must equal the size=32768 of the scripts; the confirmation shows it as 16.0 Mb.
constexpr std::uint64_t kPartitionBytes = 32768 * kSector;

// Used to destroy one copy of the GPT header while the other copy and the partition entries stay.
void zero_sector(const std::string& disk, std::uint64_t sector) {
  const std::string zeros(kSector, '\0');
  tevra_test::write_at(disk, sector * kSector, zeros.data(), zeros.size());
}

// Partition 2 is left blank on purpose, so that the cases built on this also cover a partition
// reported with no file system.
void two_gpt_partitions(const std::string& disk) {
  tevra_test::write_table(disk, "label: gpt\nstart=2048,size=32768\nstart=34816,size=32768\n");
  tevra_test::write_filesystem_at(disk, partition_offset(1), kPartitionBytes,
                                  {"mkfs.ext4", "-q", "-F", "-L", "data"});
}

// RAID 1 members whose data area holds a file system, as an array made
// over a disk or partition leaves them: the file system starts where the
// member does, or 1 MiB in for metadata 1.2. `mkfs` makes the file system.
enum class MdMetadata { V090, V10, V12 };

// Puts two signatures into one member, the RAID superblock and a file system that could be
// recognised by itself, so that a reader has to prefer the RAID one. The offset and length select
// either a partition or, with 0 and kDiskBytes, the whole disk.
void md_member_holding(const std::string& disk, MdMetadata metadata, std::uint64_t offset,
                       std::uint64_t length, const std::vector<std::string>& mkfs) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t data = metadata == MdMetadata::V12 ? kMiB : 0;
  // The last MiB stays free for a superblock at the end, so the file system and the superblock do
  // not overlap. A member of 16 MiB gets a file system of 15 MiB, or of 14 MiB with metadata 1.2,
  // which also leaves the first MiB free.
  tevra_test::write_filesystem_at(disk, offset + data, length - data - kMiB, mkfs);
  if (metadata == MdMetadata::V090)
    tevra_test::write_md_090_member_in(disk, offset, length);
  else
    tevra_test::write_md_1_member(
        disk,
        metadata == MdMetadata::V10 ? tevra_test::MdVersion1::End : tevra_test::MdVersion1::Start4K,
        offset, length);
}

// The label "mirror" never appears in the expected texts: a member must be reported as RAID
// member, not as a labelled ext4.
void md_member_with_ext4(const std::string& disk, MdMetadata metadata, std::uint64_t offset,
                         std::uint64_t length) {
  md_member_holding(disk, metadata, offset, length, {"mkfs.ext4", "-q", "-F", "-L", "mirror"});
}

// One kind of old disk and what must be said about it. The name becomes part of the test name, so
// googletest needs it unique and made of letters, digits and underscores.
struct CorpusCase {
  std::string name;
  std::vector<std::string> programs;
  // Called once for the target and once for the second disk, so it must work from the path it is
  // given and keep no state between calls.
  std::function<void(const std::string& disk)> make;
  // The partitions the editor lists, each once.
  std::size_t partitions;
  // What the disk holds as a whole, as the disk chooser adds it.
  std::optional<std::string> whole_disk;
  // What the confirmation says a new table destroys; "{disk}" is the disk.
  std::vector<std::string> lost;
};

// A case with a readable partition table has no whole_disk text. The partition count needs care: a
// btrfs, ntfs or fat12 file system over the whole disk counts as one partition, exfat as none. A
// damaged table also counts none, although the partitions it describes must still be listed as
// lost.
const std::vector<CorpusCase>& corpus() {
  static const std::vector<CorpusCase> cases = {
      {"luks2",
       {"cryptsetup"},
       [](const std::string& disk) {
         // The key comes from standard input, and PBKDF2 with 1000 iterations keeps the formatting
         // fast; the strength of the key plays no part here.
         run_quietly({"cryptsetup", "luksFormat", "--type", "luks2", "-q", "--pbkdf", "pbkdf2",
                      "--pbkdf-force-iterations", "1000", "--key-file=-", disk},
                     "secret");
       },
       0,
       "LUKS2 encrypted volume",
       {"Content of the whole disk will be deleted: LUKS2 encrypted volume"}},
      {"lvm_member",
       {"pvcreate"},
       [](const std::string& disk) {
         // Only this disk is seen: the machine's own disks are not scanned.
         run_quietly({"pvcreate", "--devices", disk, "-q", "-y", "-ff", disk});
       },
       0,
       "LVM physical volume",
       {"Content of the whole disk will be deleted: LVM physical volume"}},
      {"md_member",
       {},
       tevra_test::write_md_090_member,
       0,
       "RAID member",
       {"Content of the whole disk will be deleted: RAID member"}},
      {"md090_ext4_whole_disk",
       {"mkfs.ext4"},
       [](const std::string& disk) { md_member_with_ext4(disk, MdMetadata::V090, 0, kDiskBytes); },
       0,
       "RAID member",
       {"Content of the whole disk will be deleted: RAID member"}},
      {"md10_ext4_whole_disk",
       {"mkfs.ext4"},
       [](const std::string& disk) { md_member_with_ext4(disk, MdMetadata::V10, 0, kDiskBytes); },
       0,
       "RAID member",
       {"Content of the whole disk will be deleted: RAID member"}},
      {"md12_ext4_whole_disk",
       {"mkfs.ext4"},
       [](const std::string& disk) { md_member_with_ext4(disk, MdMetadata::V12, 0, kDiskBytes); },
       0,
       "RAID member",
       {"Content of the whole disk will be deleted: RAID member"}},
      {"md_ext4_partitions",
       {"sfdisk", "mkfs.ext4"},
       [](const std::string& disk) {
         // The third start is 2048 + 2 * 32768 = 67584, in step with partition_offset(3).
         tevra_test::write_table(disk,
                                 "label: gpt\nstart=2048,size=32768\nstart=34816,size=32768\n"
                                 "start=67584,size=32768\n");
         // The number rises with the metadata list, so p1 gets 0.90, p2 gets 1.0 and p3 gets 1.2.
         // All three must be reported alike.
         int number = 1;
         for (const auto metadata : {MdMetadata::V090, MdMetadata::V10, MdMetadata::V12})
           md_member_with_ext4(disk, metadata, partition_offset(number++), kPartitionBytes);
       },
       3,
       std::nullopt,
       {"Partition \"{disk}p1\" (16.0 Mb, RAID member) will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, RAID member) will be deleted",
        "Partition \"{disk}p3\" (16.0 Mb, RAID member) will be deleted"}},
      // Where the superblock lies at the member's end, libparted names the
      // file system that starts the member: FAT16, FAT32, swap.
      {"md_fat_swap_partitions",
       {"sfdisk", "mkfs.vfat", "mkswap"},
       [](const std::string& disk) {
         // The fourth partition ends at sector 100352 + 32768 = 133120, or 65 MiB, well before the
         // end of the disk.
         tevra_test::write_table(disk,
                                 "label: gpt\nstart=2048,size=32768\nstart=34816,size=32768\n"
                                 "start=67584,size=32768\nstart=100352,size=32768\n");
         // Metadata 1.2 is left out because its file system starts 1 MiB into the member, while
         // these rows need one at the very start. Their order decides the partition: the FAT16
         // member becomes p1 and the last swap member p4.
         const std::vector<std::pair<MdMetadata, std::vector<std::string>>> members = {
             {MdMetadata::V090, {"mkfs.vfat", "-F", "16", "-n", "MIRROR"}},
             {MdMetadata::V10, {"mkfs.vfat", "-F", "32", "-n", "MIRROR"}},
             {MdMetadata::V090, {"mkswap", "-L", "mirror"}},
             {MdMetadata::V10, {"mkswap", "-L", "mirror"}}};
         int number = 1;
         for (const auto& [metadata, mkfs] : members) {
           md_member_holding(disk, metadata, partition_offset(number++), kPartitionBytes, mkfs);
         }
       },
       4,
       std::nullopt,
       {"Partition \"{disk}p1\" (16.0 Mb, RAID member) will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, RAID member) will be deleted",
        "Partition \"{disk}p3\" (16.0 Mb, RAID member) will be deleted",
        "Partition \"{disk}p4\" (16.0 Mb, RAID member) will be deleted"}},
      {"md10_fat_whole_disk",
       {"mkfs.vfat"},
       [](const std::string& disk) {
         // Here the FAT32 file system takes 127 MiB from the first sector of the disk, with the
         // superblock in the last MiB. No partition may be listed for it.
         md_member_holding(disk, MdMetadata::V10, 0, kDiskBytes,
                           {"mkfs.vfat", "-F", "32", "-n", "MIRROR"});
       },
       0,
       "RAID member",
       {"Content of the whole disk will be deleted: RAID member"}},
      {"btrfs_whole_disk",
       {"mkfs.btrfs"},
       [](const std::string& disk) {
         run_quietly({"mkfs.btrfs", "-q", "-f", "-L", "old", disk});
       },
       1,
       "btrfs",
       {"Content of the whole disk will be deleted: btrfs, label \"old\""}},
      {"ntfs_whole_disk",
       {"mkfs.ntfs"},
       [](const std::string& disk) {
         // With -f the format is quick and skips zeroing the volume, and -F makes the program go
         // on where it would otherwise refuse the target.
         run_quietly({"mkfs.ntfs", "-q", "-F", "-f", "-L", "win", disk});
       },
       1,
       "ntfs",
       {"Content of the whole disk will be deleted: ntfs, label \"win\""}},
      {"exfat_whole_disk",
       {"mkfs.exfat"},
       [](const std::string& disk) {
         run_quietly({"mkfs.exfat", "-L", "stick", disk});
       },
       0,
       "exfat",
       {"Content of the whole disk will be deleted: exfat, label \"stick\""}},
      {"fat12_whole_disk",
       {"mkfs.vfat"},
       [](const std::string& disk) {
         // The last argument counts blocks of 1 KiB, so the file system covers 16 MiB of the 128
         // MiB disk. FAT12 has fewer than 4085 clusters, which suits it only to small volumes.
         run_quietly({"mkfs.vfat", "-F", "12", "-n", "FLOPPY", disk, "16384"});
       },
       1,
       "fat12",
       {"Content of the whole disk will be deleted: fat12, label \"FLOPPY\""}},
      {"foreign_partitions",
       {"sfdisk", "mkfs.ntfs", "mkfs.exfat", "mkfs.vfat"},
       [](const std::string& disk) {
         // The first two entries share type 7 but must be reported as ntfs and exfat, so the names
         // have to come from the content of the partitions and not from the type in the table.
         tevra_test::write_table(disk,
                                 "label: dos\nstart=2048,size=32768,type=7\n"
                                 "start=34816,size=32768,type=7\nstart=67584,size=32768,type=1\n"
                                 "start=100352,size=32768,type=83\n");
         tevra_test::write_filesystem_at(disk, partition_offset(1), kPartitionBytes,
                                         {"mkfs.ntfs", "-q", "-F", "-f", "-L", "win"});
         tevra_test::write_filesystem_at(disk, partition_offset(2), kPartitionBytes,
                                         {"mkfs.exfat", "-L", "stick"});
         tevra_test::write_filesystem_at(disk, partition_offset(3), kPartitionBytes,
                                         {"mkfs.vfat", "-F", "12", "-n", "FLOPPY"});
         tevra_test::write_filesystem_at(disk, partition_offset(4), kPartitionBytes,
                                         {"mkfs.ext4", "-q", "-F", "-L", "home"});
       },
       4,
       std::nullopt,
       {"Partition \"{disk}p1\" (16.0 Mb, ntfs, label \"win\") will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, exfat, label \"stick\") will be deleted",
        "Partition \"{disk}p3\" (16.0 Mb, fat12, label \"FLOPPY\") will be deleted",
        "Partition \"{disk}p4\" (16.0 Mb, ext4, label \"home\") will be deleted"}},
      {"gpt_bad_backup_header",
       {"sfdisk"},
       [](const std::string& disk) {
         two_gpt_partitions(disk);
         // 134217728 / 512 - 1 = 262143 is the last sector, which holds the backup header. The
         // primary header stays intact, yet the table is expected to be reported as unreadable.
         zero_sector(disk, kDiskBytes / kSector - 1);
       },
       0,
       "unreadable gpt partition table",
       {"Content of the whole disk will be deleted: unreadable gpt partition table",
        "Partition \"{disk}p1\" (16.0 Mb, ext4, label \"data\") will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, no file system) will be deleted"}},
      {"gpt_bad_primary_header",
       {"sfdisk"},
       [](const std::string& disk) {
         two_gpt_partitions(disk);
         // Sector 1 holds the primary header, right after the protective MBR in sector 0. The
         // partitions must still be named, although their table is called unreadable.
         zero_sector(disk, 1);
       },
       0,
       "unreadable gpt partition table",
       {"Content of the whole disk will be deleted: unreadable gpt partition table",
        "Partition \"{disk}p1\" (16.0 Mb, ext4, label \"data\") will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, no file system) will be deleted"}},
      {"msdos_overlapping_entries",
       {"sfdisk"},
       [](const std::string& disk) {
         tevra_test::write_table(disk,
                                 "label: dos\nstart=2048,size=32768\nstart=34816,size=32768\n");
         tevra_test::write_filesystem_at(disk, partition_offset(1), kPartitionBytes,
                                         {"mkfs.ext4", "-q", "-F", "-L", "data"});
         // The second entry starts where the first does.
         const unsigned char start[4] = {0x00, 0x08, 0x00, 0x00};
         // The table of an MBR starts at byte 446, an entry takes 16 bytes and its start sector
         // lies 8 bytes in, so this writes at byte 470. The bytes 00 08 00 00 are 2048 in
         // little-endian order. Both entries then cover the same sectors, which is why p2 is
         // expected with the ext4 and label of p1.
         tevra_test::write_at(disk, 446 + 16 + 8, start, sizeof start);
       },
       0,
       "unreadable msdos partition table",
       {"Content of the whole disk will be deleted: unreadable msdos partition table",
        "Partition \"{disk}p1\" (16.0 Mb, ext4, label \"data\") will be deleted",
        "Partition \"{disk}p2\" (16.0 Mb, ext4, label \"data\") will be deleted"}},
  };
  return cases;
}

// With /dev/loop3 as the disk, "{disk}p1" becomes "/dev/loop3p1". The search restarts at the
// beginning after each replacement, so the disk path must not itself contain the key.
std::string fill(std::string text, const std::string& disk) {
  const std::string key = "{disk}";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), disk);
  return text;
}

// A failing exit status is acceptable, because a probe that finds nothing may end that way;
// callers judge by the lines returned.
std::vector<std::string> output_of(const std::vector<std::string>& argv) {
  return run_command(argv,
                     {.redirect_stderr = false, .enable_logging = false, .expect_success = false})
      .stdout;
}

std::string sha256(const std::string& path) {
  const auto lines = output_of({"sha256sum", path});
  // sha256sum prints 64 hexadecimal digits and then the path; only the digits are kept. No output
  // gives an empty string.
  return lines.empty() ? "" : lines.front().substr(0, 64);
}

// The end of the disk stays free, where RAID and GPT keep their copies.
const char* kTemplate =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size 96 MiB -type primary -filesystem ext4 -flags boot -mountpoint / "
    "-options defaults\n";

class CorpusLoopTest : public ::testing::TestWithParam<CorpusCase> {
 protected:
  // A skip here keeps the test body from running, so no loop device is set up without the rights
  // or programs it needs. Each case asks only for its own programs, so one missing tool does not
  // skip the others.
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    for (const auto& program : GetParam().programs) {
      if (!tevra_test::have_program(program))
        GTEST_SKIP() << "needs " << program << " (scripts/install-deps)";
    }
  }

  // The kernel learns the partitions of a table it may not read itself.
  static void attach_partitions(const LoopDisk& disk) {
    // Many cases have no partition table and give partx nothing to add, so its failure is
    // accepted.
    run_command({"partx", "-a", disk.device()}, {.enable_logging = false, .expect_success = false});
  }

  // Stays set for the whole test, so the devices offered come from TEVRA_INSTALLER_DEVICES and
  // must be loop devices.
  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  TempDir dir_;
};

// Runs as one sequence on a single disk: build the content, read it, compare the confirmation,
// install, then probe what is left. The order matters, since installing destroys what the earlier
// steps read.
TEST_P(CorpusLoopTest, ContentIsNamedListedAsLostAndLeftNowhere) {
  const CorpusCase& corpus_case = GetParam();
  LoopDisk target(kDiskBytes);
  LoopDisk other(kDiskBytes);
  // Both disks get the same kind of content, and partitions are attached only after make has
  // written the table that describes them.
  for (const LoopDisk* disk : {&target, &other}) {
    corpus_case.make(disk->device());
    attach_partitions(*disk);
  }
  const std::string disk = target.device();
  // The second disk is listed as well, so the installer knows of it and has the chance to touch it
  // by mistake.
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk + ":" + other.device()};
  // Taken before anything is read, so the comparison at the end covers the reading and planning
  // steps as well as the installation.
  const std::string other_sum = sha256(other.device());

  // Read: named, and listed once.
  const BlockDevice block = DeviceReader::path_to_device(disk);
  EXPECT_EQ(disk_choice_text(block),
            DeviceReader::device_string(block) +
                (corpus_case.whole_disk ? ": " + *corpus_case.whole_disk : ""));
  EXPECT_EQ(tevra_test::used(DeviceState(disk)).size(), corpus_case.partitions);

  // The confirmation names what goes.
  const auto path = dir_.write("plain.conf", kTemplate);
  // The manager gets a list with a single layout, so front() below is the template just written.
  // Its partition of 96 MiB leaves the last part of the 128 MiB disk outside the new file system.
  DisksLayoutsManager manager(
      YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + path.string() + "\n"));
  const SystemStatePtr state = manager.layouts().front()->system_state(disk);
  // The state is dereferenced later, so a null one has to stop the test here.
  ASSERT_TRUE(state);
  manager.set_current_system_state(state);
  ASSERT_EQ(manager.validate(), std::nullopt);
  std::vector<std::string> expected = {DeviceReader::device_string(block) + ":",
                                       "    All old data on disk will be deleted"};
  for (const auto& line : corpus_case.lost)
    expected.push_back("    " + fill(line, disk));
  // With true, the text must end after the losses; the lines about the bootloader and the new
  // partition may appear only in the full text compared below.
  EXPECT_EQ(manager.get_changes(true), expected);
  // Whatever the disk was read to hold must be let go of before it is written,
  // the partitions of a table libparted refuses among them.
  const auto& states = state->devices_states();
  const auto device = std::find_if(states.begin(), states.end(),
                                   [&](const DeviceStatePtr& d) { return d->path() == disk; });
  ASSERT_NE(device, states.end());
  std::set<std::string> on_disk;
  for (const auto& partition : (*device)->partitions_on_disk())
    on_disk.insert(partition.path);
  // The sets must match exactly: a path missing from the requirement could leave a partition in
  // use during the write, and an extra one would name something the disk does not hold.
  EXPECT_EQ((*device)->unmount_requirement_partitions(), on_disk);
  // The same list is extended, not rebuilt, so the full text must repeat the losses unchanged and
  // in the same order before it names the new content.
  expected.push_back("    The bootloader will be installed on this disk");
  expected.push_back("    Partition \"" + target.partition_path(1) +
                     "\" will be created and used by /");
  EXPECT_EQ(manager.get_changes(), expected);

  // Installed: the new table and file system alone are found.
  state->apply_changes();
  // With -p blkid probes the device itself and bypasses its cache, which could still describe the
  // old content. The export format gives one KEY=value pair per line.
  const auto found = output_of({"blkid", "-p", "-o", "export", disk});
  EXPECT_NE(std::find(found.begin(), found.end(), "PTTYPE=dos"), found.end());
  for (const auto& line : found) {
    // rfind with position 0 matches only at the start of the line, so PTTYPE=dos does not count as
    // TYPE=. A real TYPE line for the whole disk would mean that an old signature survived beside
    // the new table.
    EXPECT_NE(line.rfind("TYPE=", 0), 0u) << line;
    EXPECT_EQ(line.find("ambivalent"), std::string::npos) << line;
  }
  // The comparison takes the whole output, so the new partition must be recognised as ext4 and
  // nothing else, such as the RAID member that held this disk before.
  EXPECT_EQ(output_of({"blkid", "-p", "-o", "value", "-s", "TYPE", target.partition_path(1)}),
            std::vector<std::string>{"ext4"});
  // An extra check where mdadm happens to be installed; without it the rest of the test still
  // counts.
  if (tevra_test::have_program("mdadm")) {
    // The scan is limited to this disk and its partitions. The second disk still carries its
    // superblocks in the RAID cases, and the machine may have arrays of its own; either would make
    // the expected empty output impossible.
    const auto config = dir_.write("mdadm.conf", "DEVICE " + disk + " " + disk + "p*\n");
    EXPECT_EQ(output_of({"mdadm", "--examine", "--scan", "--config=" + config.string()}),
              std::vector<std::string>{});
  }
  // Read again from the device after the installation, so a single changed byte on the second disk
  // gives a different sum.
  EXPECT_EQ(sha256(other.device()), other_sum);
}

// Each case becomes a test of its own, named after the entry, so a kind of disk can be run or
// skipped separately.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusLoopTest, ::testing::ValuesIn(corpus()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tevra_installer
