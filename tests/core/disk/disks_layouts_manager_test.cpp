// The disk-layout setting without real disks: its layouts from template
// entries, the data the installation takes and the confirmation's change
// list over states of image files. Mount conflicts need partitions under
// /dev and are tested on loop devices.
#include "core/disk/disks_layouts_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/disk/config/parser.h"
#include "core/disk/old_disk_setting.h"
#include "core/settings/config.h"
#include "core/setup/common/room.h"
#include "core/translator.h"
#include "tests/support/archive_support.h"
#include "tests/support/disk_image.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using tevra_test::lay_out;
using tevra_test::make_image;
using tevra_test::PartSpec;
using tevra_test::RecordingTools;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

// The sector numbers in these tests count 2048 to the MiB, that is 512 bytes each, and a
// partition's end is inclusive: 2048 to 2048 * 65 - 1 is exactly 64 MiB starting at 1 MiB.
constexpr std::int64_t kSectors = 256 * 2048;  // 256 MiB

using tevra_test::used;

// Base of the tests here. It builds a manager from YAML text and disks from image files in a
// temporary directory. The tests change the disk states directly, hand them to the manager as a
// SystemState and then question the manager, so both share the same partition objects.
class ManagerTest : public ::testing::Test {
 protected:
  // The two paths name files that do not exist yet. A test that reaches the reading of the mount
  // tables therefore gets an exception unless it writes "no-mounts" and "no-swaps" first, which
  // shows whether a check got that far.
  ManagerTest() {
    DisksLayoutsManager::mount_tables() = {.mounts = dir_ / "no-mounts",
                                           .swaps = dir_ / "no-swaps"};
  }
  // mount_tables() hands out a reference to static state that outlives the fixture, so it is put
  // back to its defaults. Otherwise later tests would look into a temporary directory that is
  // gone.
  ~ManagerTest() override { DisksLayoutsManager::mount_tables() = {}; }

  // A refused template leaves the constructor as an exception and passes through here, which the
  // EXPECT_THROW around manager() counts on.
  std::unique_ptr<DisksLayoutsManager> manager(const std::string& yaml) {
    return std::make_unique<DisksLayoutsManager>(YAML::Load(yaml));
  }
  // Three 64 MiB primary partitions, the first with the boot flag.
  DeviceStatePtr disk(const std::string& name) {
    // The same name gives the same path each time, so a test may work out a partition's path from
    // one call and lay the image out again with another.
    const auto path = make_image(dir_, kSectors, name);
    // The partitions follow each other without gaps, at 1, 65 and 129 MiB. The last ends at 193
    // MiB, which leaves the end of the 256 MiB image unused.
    lay_out(path, "msdos",
            {PartSpec{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "ext4", true},
             PartSpec{PED_PARTITION_NORMAL, 2048 * 65, 2048 * 129 - 1},
             PartSpec{PED_PARTITION_NORMAL, 2048 * 129, 2048 * 193 - 1}});
    return std::make_shared<DeviceState>(path);
  }

  // The environment is set by members, before the constructor's body runs and before a test can
  // build a manager, and it is restored when the fixture goes.
  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  ScopedEnv devices_{"TEVRA_INSTALLER_DEVICES", ""};
  TempDir dir_;
  RecordingTools tools_;
};

TEST_F(ManagerTest, LayoutsFromTemplateEntriesThenTheManualLayout) {
  const auto first = dir_.write("first.conf", "-disk -path {device}\n");
  const auto second = dir_.write("second.conf", "-disk -path {device} -table {table}\n");
  // The first entry gives each key and the second the path alone, so the second one shows the
  // defaults: the name "Untitled", no description, no filename and no GPT support.
  auto m = manager(
      "- name: First\n  description: One\n  filename: first.conf\n"
      "  gpt_support: true\n  path: " +
      first.string() + "\n- path: " + second.string() + "\n");

  const auto& layouts = m->layouts();
  // Two templates and the manual layout, which comes last and cannot be used on a device.
  ASSERT_EQ(layouts.size(), 3u);
  EXPECT_EQ(layouts[0]->name(), "First");
  EXPECT_EQ(layouts[0]->layout_config_file()->description(), "One");
  EXPECT_EQ(layouts[0]->layout_config_file()->filename(), "first.conf");
  EXPECT_TRUE(layouts[0]->layout_config_file()->gpt_support());
  EXPECT_EQ(layouts[0]->layout_config_file()->source_text(), "-disk -path {device}\n");
  EXPECT_EQ(layouts[1]->name(), "Untitled");
  EXPECT_EQ(layouts[1]->layout_config_file()->description(), std::nullopt);
  EXPECT_EQ(layouts[1]->layout_config_file()->filename(), std::nullopt);
  EXPECT_FALSE(layouts[1]->layout_config_file()->gpt_support());
  EXPECT_EQ(layouts[2]->name(), "Manual layout");
  EXPECT_FALSE(layouts[2]->can_used_on_device());

  // The console's setting holds records for the templates alone, so there are two here against
  // three layouts. The manual layout has no text that could be filled in.
  auto& records = m->old_disks_setting().disk_layout_configs();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->name, "First");
  EXPECT_EQ(records[0]->text, "-disk -path {device}\n");
  EXPECT_TRUE(records[0]->is_template);
  EXPECT_TRUE(records[0]->gpt_support);
  EXPECT_EQ(records[1]->text, "-disk -path {device} -table {table}\n");
  // Pointers are compared: the selection is the very record in the list, not an equal copy, so a
  // change through one is seen through the other.
  EXPECT_EQ(m->old_disks_setting().selected_disk_layout_config(), records[0]);
  EXPECT_EQ(m->current_system_state(), nullptr);
}

TEST_F(ManagerTest, NoTemplatesGiveTheManualLayoutAlone) {
  // An empty sequence and a YAML null must act alike, so a configuration that leaves the list
  // blank does not fail.
  for (const char* yaml : {"[]", "~"}) {
    auto m = manager(yaml);
    ASSERT_EQ(m->layouts().size(), 1u);
    EXPECT_FALSE(m->layouts()[0]->can_used_on_device());
    EXPECT_TRUE(m->old_disks_setting().disk_layout_configs().empty());
    EXPECT_EQ(m->old_disks_setting().selected_disk_layout_config(), nullptr);
  }
}

TEST_F(ManagerTest, TemplateWithoutReadableFileIsRefused) {
  // The first entry has no path, the second a path to nothing. Catching the base class fixes that
  // construction fails, not with which type of exception.
  EXPECT_THROW(manager("- name: A\n"), std::exception);
  EXPECT_THROW(manager("- name: A\n  path: " + (dir_ / "missing.conf").string() + "\n"),
               std::exception);
}

TEST_F(ManagerTest, ShippedTemplatesAreFound) {
  const auto config = ConfigLoader::load().first;
  auto m = DisksLayoutsManager(config["disk_layout_templates"]);
  ASSERT_EQ(m.layouts().size(), config["disk_layout_templates"].size() + 1);
  // The last layout is the manual one and is skipped. Writing i + 1 < size() rather than i <
  // size() - 1 also keeps the unsigned subtraction from wrapping around if the list were empty.
  for (std::size_t i = 0; i + 1 < m.layouts().size(); ++i) {
    const auto* file = m.layouts()[i]->layout_config_file();
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(file, nullptr);
    // The placeholder must still stand in the source text: a template is filled when it is used on
    // a disk, not when it is loaded.
    EXPECT_NE(file->source_text().find("-disk -path {device}"), std::string::npos);
  }
}

TEST_F(ManagerTest, WithoutAChosenStateNothingIsRead) {
  auto m = manager("[]");
  // The mount table is missing in this test, so an answer instead of an exception also shows that
  // the check for an absent state comes before the reading of the table.
  EXPECT_EQ(tevra_test::shown(m->validate()), "Disks layout is empty");
  EXPECT_TRUE(m->bootable_devices().empty());
  EXPECT_EQ(m->get_root_uuid(), std::nullopt);
  EXPECT_TRUE(m->get_mounting_partitions().empty());
  EXPECT_TRUE(m->get_fstab_data().empty());
  EXPECT_TRUE(m->get_changes().empty());
}

TEST_F(ManagerTest, StateThatFailsItsOwnRulesIsReportedBeforeMounts) {
  auto m = manager("[]");
  auto a = disk("a.img");
  m->set_current_system_state(std::make_shared<SystemState>(std::vector{a}));
  // No exception here although the mount table is missing: the state's own rules are checked
  // first, and their problem ends the validation.
  EXPECT_EQ(tevra_test::shown(m->validate()),
            "You must specify at least one partition with \"/\" mountpoint");
  EXPECT_EQ(m->get_root_uuid(), std::nullopt);

  // Valid by its rules: the mount table is read now, and it is missing.
  used(*a)[0]->set_mountpoint(Mountpoint("/"));
  a->set_bootable(true);
  // The same missing file now makes validate() throw instead of returning a problem, so callers
  // must be ready for both.
  EXPECT_THROW(m->validate(), std::runtime_error);
  EXPECT_EQ(m->bootable_devices(), std::vector<std::string>{a->path()});
}

// The boot loader of a machine started through UEFI goes to /boot/efi, onto
// a FAT file system, the only kind the firmware reads: a layout without one
// is refused before the confirmation, not after the system has been
// unpacked, naming the partition.
TEST_F(ManagerTest, OnAMachineStartedThroughUefiTheLayoutNeedsAnEfiSystemPartition) {
  // These are the files the fixture's constructor named. Once they exist, validate() gets past the
  // mount tables and reaches the firmware checks this test is about.
  dir_.write("no-mounts", "");
  dir_.write("no-swaps", "");
  auto m = manager("[]");
  // The disk made here is dropped at once and serves for its path alone. The loop below makes it
  // again under the same name, so the second partition is still the image's path with "2" added.
  const std::string second = disk("a.img")->path() + "2";
  const std::string none =
      "The machine started through UEFI, but the disk layout has no EFI system partition "
      "mounted at /boot/efi";
  const std::string only_fat = "; the firmware starts the system only from FAT (fat16 or fat32)";
  // With "bios" the mount point and the file system do not matter, so ext4 at /boot/efi passes.
  // With "uefi" a FAT partition at /boot is not enough, since the place is checked as well as the
  // file system.
  struct Case {
    const char* firmware;
    const char* second_mountpoint;
    std::optional<Filesystem> filesystem;  // none: the partition's own, none
    std::optional<std::string> problem;
  } cases[] = {
      {"bios", "/boot", std::nullopt, std::nullopt},
      {"bios", "/boot/efi", Filesystem::Ext4, std::nullopt},
      {"uefi", "/boot", Filesystem::Fat32, none},
      {"uefi", "/boot/efi/", Filesystem::Fat32, std::nullopt},
      {"uefi", "/boot/efi", Filesystem::Fat32, std::nullopt},
      {"uefi", "/boot/efi", Filesystem::Fat16, std::nullopt},
      {"uefi", "/boot/efi", std::nullopt,
       "The EFI system partition " + second + " mounted at /boot/efi has no file system" +
           only_fat},
      {"uefi", "/boot/efi", Filesystem::Ext4,
       "The EFI system partition " + second + " mounted at /boot/efi has the file system ext4" +
           only_fat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.firmware) + " " + c.second_mountpoint);
    // The manager was built before this variable was set and serves both kinds of firmware, so the
    // kind has to be looked up at validation and not remembered from construction.
    ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", c.firmware);
    auto a = disk("a.img");
    used(*a)[0]->set_mountpoint(Mountpoint("/"));
    a->set_bootable(true);
    PartitionInfo info;
    info.filesystem = c.filesystem;
    info.mountpoint = Mountpoint(c.second_mountpoint);
    // With a file system the whole edit is applied. Without one the mount point alone is set, so
    // the partition keeps what the image holds, and the "has no file system" message can be
    // reached.
    if (c.filesystem)
      used(*a)[1]->edit_partition(info);
    else
      used(*a)[1]->set_mountpoint(info.mountpoint);
    m->set_current_system_state(std::make_shared<SystemState>(std::vector{a}));
    EXPECT_EQ(tevra_test::shown(m->validate()), c.problem);
  }
}

// A layout too small for the chosen system archive is refused once the
// archive's reading is done: chosen after it, or chosen before and the
// reading ending afterwards. Until then nothing is known of its room, and an
// archive the reading refuses is refused as the archive, not as the layout.
TEST_F(ManagerTest, ALayoutTooSmallForTheArchiveIsRefusedOnceTheArchiveIsRead) {
  dir_.write("no-mounts", "");
  dir_.write("no-swaps", "");
  ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  auto m = manager("[]");
  // Larger than the other images, since the root alone takes 400 MiB: 2048 * 41 to 2048 * 441 - 1.
  const auto image = make_image(dir_, 512 * 2048, "room.img");
  lay_out(image, "msdos",
          {PartSpec{PED_PARTITION_NORMAL, 2048, 2048 * 41 - 1, "ext4", true},
           PartSpec{PED_PARTITION_NORMAL, 2048 * 41, 2048 * 441 - 1}});
  // A /boot of 40 MiB beside a root of 400 MiB, or the root alone.
  const auto layout = [&image](bool separate_boot) {
    auto device = std::make_shared<DeviceState>(image);
    device->set_bootable(true);
    if (separate_boot)
      used(*device)[0]->set_mountpoint(Mountpoint("/boot"));
    used(*device)[1]->set_mountpoint(Mountpoint("/"));
    return std::make_shared<SystemState>(std::vector{device});
  };
  // 30 << 20 is 31457280 bytes, or 30 MiB. The reading of this archive does not end before
  // release() is called, so the moment "chosen but not yet read" can be tested without a race.
  tevra_test::HeldArchive archive(dir_, 30 << 20);
  archive.choose();
  const std::string refused = "The file system at /boot (" + image +
                              "1) has 40 MiB, too little for the system archive \"" +
                              archive.path();

  m->set_current_system_state(layout(true));
  EXPECT_EQ(tevra_test::shown(m->room_problem()), std::nullopt);
  EXPECT_EQ(tevra_test::shown(m->validate()), std::nullopt);
  archive.release();
  // value_or turns a missing problem into a plain mismatch instead of an access to an empty
  // optional. Only the beginning is compared, because the message goes on after the archive's
  // path.
  EXPECT_THAT(tevra_test::shown(m->validate()).value_or(""), ::testing::StartsWith(refused));
  EXPECT_EQ(tevra_test::shown(m->room_problem()), tevra_test::shown(m->validate()));

  m->set_current_system_state(layout(false));
  EXPECT_EQ(tevra_test::shown(m->validate()), std::nullopt);
  // The other order from the one above: there the layout was chosen before the reading ended, here
  // it is chosen afterwards, and the refusal must be the same.
  m->set_current_system_state(layout(true));
  EXPECT_THAT(tevra_test::shown(m->validate()).value_or(""), ::testing::StartsWith(refused));

  tevra_test::choose_archive(dir_.write("damaged.tar.gz", "not gzip").string());
  // Without the wait the next check could pass merely because the reading is still going on, and
  // would say nothing about an archive that was refused.
  wait_for_chosen_archive();
  EXPECT_EQ(tevra_test::shown(m->validate()), std::nullopt);
  // The components are static and would carry the chosen archive into the tests that follow.
  SettingsManager::components.reset();
}

// GRUB on a GPT disk of a machine started through BIOS goes into a BIOS boot
// partition, which no layout can make; on an MBR disk it goes before the
// first partition, and a disk that gets no boot loader needs neither.
TEST_F(ManagerTest, OnAMachineStartedThroughBiosAGptDiskForTheBootLoaderNeedsABiosBootPartition) {
  // The first case is the one refused. Each of the others changes one condition or more: the
  // partition is there, the disk gets no boot loader, or the table is msdos.
  struct Case {
    const char* table;
    bool bootable;
    bool bios_boot_partition;
    bool refused;
  } cases[] = {
      {"gpt", true, false, true},
      {"gpt", true, true, false},
      {"gpt", false, false, false},
      {"msdos", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.bootable ? " bootable" : "") +
                 (c.bios_boot_partition ? " with a BIOS boot partition" : ""));
    const auto path = make_image(dir_, kSectors, "a.img");
    // The third partition is 2 MiB long, from 129 to 131 MiB, and is made without a file system.
    // It becomes a BIOS boot partition only in the case that sets its flag.
    lay_out(path, c.table,
            {PartSpec{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "fat32", true},
             PartSpec{PED_PARTITION_NORMAL, 2048 * 65, 2048 * 129 - 1},
             PartSpec{PED_PARTITION_NORMAL, 2048 * 129, 2048 * 131 - 1, nullptr}});
    // The flag must be on the image before the DeviceState below is built from it.
    if (c.bios_boot_partition)
      run_command({"parted", "-s", path, "set", "3", "bios_grub", "on"});
    auto a = std::make_shared<DeviceState>(path);
    used(*a)[1]->set_mountpoint(Mountpoint("/"));
    a->set_bootable(c.bootable);
    const SystemState state(std::vector{a});
    // A static check of the state alone, so neither a manager nor mount tables are needed.
    const auto problem = DisksLayoutsManager::bios_boot_problem(state);
    EXPECT_EQ(problem ? std::optional(translate(*problem)) : std::nullopt,
              c.refused ? std::optional(tevra_test::no_bios_boot_partition(path)) : std::nullopt);
  }
}

// The layout language takes "/boot/efi/" and "//" as well: the EFI system
// partition and the root are found, checked, mounted and written to the
// file-system table whatever the spelling of their mount points.
TEST_F(ManagerTest, TheEfiSystemPartitionAndTheRootAreFoundWhateverTheSpelling) {
  const std::pair<const char*, const char*> spellings[] = {
      {"/boot/efi", "/"}, {"/boot/efi/", "//"}, {"//boot//efi", "/"}};
  for (const auto& [efi, root] : spellings) {
    SCOPED_TRACE(efi);
    // FAT must pass and ext4 must be refused for each spelling. The refusal proves that the
    // partition was found, which a pass alone would not.
    for (const Filesystem filesystem : {Filesystem::Fat32, Filesystem::Ext4}) {
      auto a = disk("a.img");
      PartitionInfo info;
      info.filesystem = filesystem;
      info.mountpoint = Mountpoint(efi);
      used(*a)[0]->edit_partition(info);
      used(*a)[1]->set_mountpoint(Mountpoint(root));
      auto m = manager("[]");
      m->set_current_system_state(std::make_shared<SystemState>(std::vector{a}));
      // Passing true asks for the UEFI rules directly, so this test sets no firmware variable and
      // does not go through validate().
      const auto problem = m->boot_problem(true);
      EXPECT_EQ(problem ? std::optional(translate(*problem)) : std::nullopt,
                filesystem == Filesystem::Fat32
                    ? std::nullopt
                    : std::optional("The EFI system partition " + used(*a)[0]->path() +
                                    " mounted at /boot/efi has the file system ext4; the "
                                    "firmware starts the system only from FAT (fat16 or fat32)"));
      EXPECT_EQ(m->current_system_state()->get_root_partition(), used(*a)[1]);
      // The mount points come out in their normal form, so "//boot//efi" is listed as "/boot/efi"
      // and "//" as "/". The order follows the partitions and not the depth: /boot/efi stands
      // before the root it lies in.
      const std::vector<MountData> mounts = {
          {.target = used(*a)[0]->path(), .mountpoint = "/boot/efi"},
          {.target = used(*a)[1]->path(), .mountpoint = "/"}};
      EXPECT_EQ(m->get_mounting_partitions(), mounts);
    }
  }
}

TEST_F(ManagerTest, MountingPartitionsLeaveOutSwapInDiskOrder) {
  auto m = manager("[]");
  auto a = disk("a.img");
  auto b = disk("b.img");
  used(*a)[2]->set_mountpoint(Mountpoint("/home"));
  // The second argument marks the mount point as swap. Such a partition has no directory to be
  // mounted at and is left out of the list.
  used(*a)[1]->set_mountpoint(Mountpoint("none", true));
  // The mount points are set from the last partition to the first, so the expected list cannot
  // come from the order in which they were set.
  used(*a)[0]->set_mountpoint(Mountpoint("/"));
  used(*b)[1]->set_mountpoint(Mountpoint("/srv"));
  m->set_current_system_state(std::make_shared<SystemState>(std::vector{a, b}));
  const std::vector<MountData> expected = {
      {.target = used(*a)[0]->path(), .mountpoint = "/"},
      {.target = used(*a)[2]->path(), .mountpoint = "/home"},
      {.target = used(*b)[1]->path(), .mountpoint = "/srv"},
  };
  EXPECT_EQ(m->get_mounting_partitions(), expected);
}

// --- The change list ---------------------------------------------------------

class ChangesTest : public ManagerTest {
 protected:
  // Each call puts the disks into a new manager and state. The disks are shared pointers, so a
  // test can ask, change a partition and ask again, or get both lists for the same changes.
  std::vector<std::string> changes(const std::vector<DeviceStatePtr>& disks,
                                   bool only_deleted = false) {
    auto m = manager("[]");
    m->set_current_system_state(std::make_shared<SystemState>(disks));
    return m->get_changes(only_deleted);
  }
};

TEST_F(ChangesTest, ActionsThatDestroyNothingAndCreateNothingGiveNoLines) {
  auto a = disk("a.img");
  // The untouched disk comes first, so that the second check shows the label, options and pass
  // value adding no line, not even the disk's heading.
  EXPECT_TRUE(changes({a}).empty());
  used(*a)[0]->set_label("data");
  used(*a)[0]->set_options({"noatime"});
  used(*a)[0]->set_pass_value(2);
  EXPECT_TRUE(changes({a}).empty());
}

TEST_F(ChangesTest, BootLoaderLineStandsAloneAndIsNotADeletion) {
  auto a = disk("a.img");
  auto b = disk("b.img");
  a->set_bootable(true);
  used(*b)[0]->set_label("data");  // something is pending, though it gives no line
  EXPECT_EQ(changes({a, b}), (std::vector<std::string>{
                                 a->path() + ":",
                                 "    The bootloader will be installed on this disk",
                             }));
  // With its one line filtered out the disk loses its heading too, so the list is empty and not a
  // lone path.
  EXPECT_TRUE(changes({a, b}, true).empty());
}

TEST_F(ChangesTest, EditsOfKeptPartitionsAndDeletions) {
  auto a = disk("a.img");
  auto b = disk("b.img");
  used(*a)[0]->set_to_format(true);
  used(*a)[0]->set_mountpoint(Mountpoint("/"));
  used(*a)[1]->set_mountpoint(Mountpoint("/home"));
  used(*a)[2]->set_to_format(true);
  // Taken before the deletion, because index 1 need not mean the same partition afterwards.
  const std::string deleted = used(*b)[1]->path();
  b->delete_partition(used(*b)[1]);

  EXPECT_EQ(changes({a, b}),
            (std::vector<std::string>{
                a->path() + ":",
                "    Partition \"" + a->path() + "1\" will be formatted and used by /",
                "    Partition \"" + a->path() + "2\" will be used by /home",
                "    Partition \"" + a->path() + "3\" will be formatted",
                b->path() + ":",
                "    Partition \"" + deleted + "\" will be deleted",
            }));
  // The list of deletions keeps to what is lost: partition 1 loses the words "and used by /", and
  // partition 2, which merely gets a mount point, is not named.
  EXPECT_EQ(changes({a, b}, true), (std::vector<std::string>{
                                       a->path() + ":",
                                       "    Partition \"" + a->path() + "1\" will be formatted",
                                       "    Partition \"" + a->path() + "3\" will be formatted",
                                       b->path() + ":",
                                       "    Partition \"" + deleted + "\" will be deleted",
                                   }));
}

// A kept partition given another file system loses its data just as one
// marked for formatting does, so both lists must say it.
TEST_F(ChangesTest, ChangedFilesystemOfAKeptPartitionIsAFormat) {
  auto a = disk("a.img");
  PartitionInfo info;
  info.filesystem = Filesystem::Xfs;
  info.mountpoint = Mountpoint("/home");
  info.options = {"defaults"};
  used(*a)[1]->edit_partition(info);
  // These two assertions hold the premise: the edit records a changed file system and no
  // formatting action. The word "formatted" below must therefore come from the file system change.
  ASSERT_TRUE(used(*a)[1]->there_is_action(ActionCode::Filesystem_changed));
  ASSERT_FALSE(used(*a)[1]->there_is_action(ActionCode::To_format));

  const std::string p = a->path();
  EXPECT_EQ(changes({a}), (std::vector<std::string>{
                              p + ":",
                              "    Partition \"" + p + "2\" will be formatted and used by /home",
                          }));
  EXPECT_EQ(changes({a}, true), (std::vector<std::string>{
                                    p + ":",
                                    "    Partition \"" + p + "2\" will be formatted",
                                }));
}

// On GPT the boot flag makes the EFI system partition: setting or clearing it
// changes what the firmware starts, and the confirmation must say so.
TEST_F(ChangesTest, BootFlagChangesOfKeptPartitions) {
  auto a = disk("a.img");
  PartitionInfo cleared;
  // The first partition got its boot flag in disk(), so this clears it. The third had none and is
  // given one.
  cleared.boot = false;
  cleared.mountpoint = Mountpoint("/");
  used(*a)[0]->edit_partition(cleared);
  PartitionInfo given;
  given.boot = true;
  given.to_format = true;
  given.mountpoint = Mountpoint("/srv");
  used(*a)[2]->edit_partition(given);

  const std::string p = a->path();
  // The parts of a line are joined with commas and a final "and": two parts give "cleared of the
  // boot flag and used by /", three give "formatted, given the boot flag and used by /srv".
  EXPECT_EQ(
      changes({a}),
      (std::vector<std::string>{
          p + ":",
          "    Partition \"" + p + "1\" will be cleared of the boot flag and used by /",
          "    Partition \"" + p + "3\" will be formatted, given the boot flag and used by /srv",
      }));
  // Partition 1 is missing here: clearing a boot flag destroys no data.
  EXPECT_EQ(changes({a}, true), (std::vector<std::string>{
                                    p + ":",
                                    "    Partition \"" + p + "3\" will be formatted",
                                }));
}

TEST_F(ChangesTest, DeletedExtendedPartitionNamesItsLogicalPartitionsToo) {
  const auto path = make_image(dir_, kSectors, "x.img");
  // The logical partitions start 1 MiB after the extended partition's start and 1 MiB after the
  // first one's end, which leaves room for the record an MBR disk keeps in front of each. Logical
  // numbers begin at 5, hence 5 and 6 below.
  lay_out(path, "msdos",
          {PartSpec{PED_PARTITION_EXTENDED, 2048, 2048 * 129 - 1, nullptr},
           PartSpec{PED_PARTITION_LOGICAL, 4096, 2048 * 65 - 1},
           PartSpec{PED_PARTITION_LOGICAL, 2048 * 66, 2048 * 129 - 1}});
  auto a = std::make_shared<DeviceState>(path);
  // One call deletes the extended partition, and the lines for 5 and 6 must follow from it without
  // being asked for.
  a->delete_partition(used(*a).front());
  const std::vector<std::string> expected = {
      path + ":",
      "    Partition \"" + path + "1\" will be deleted",
      "    Partition \"" + path + "5\" will be deleted",
      "    Partition \"" + path + "6\" will be deleted",
  };
  EXPECT_EQ(changes({a}), expected);
  EXPECT_EQ(changes({a}, true), expected);
}

TEST_F(ChangesTest, NewTableWithExtendedAndLogicalPartitions) {
  auto a = disk("a.img");
  // This state serves to apply the configuration. It shares the disk with the state that changes()
  // builds later, so the new layout is seen there.
  SystemState probe({a});
  const auto config = ConfigParser().parse_text(
      "-disk -path " + a->path() +
      " -table msdos -bootable\n"
      "-partition -size 64 MiB -type primary -filesystem ext4 -format -flags boot "
      "-mountpoint /\n"
      "-partition -size max -type extended\n"
      "-partition -size 32 MiB -type logical -filesystem swap -mountpoint none\n"
      "-partition -size 32 MiB -type logical -filesystem ext4\n");
  // A null result means that the configuration was applied. Without that the lists below would
  // describe the old disk, so the test stops here.
  ASSERT_EQ(probe.implement_config_data(*config), nullptr);

  // The partitions the old table held are named as lost, each with its size.
  const std::string p = a->path();
  std::vector<std::string> lost = {p + ":", "    All old data on disk will be deleted"};
  // The sizes are those of the old 64 MiB partitions. The first is also given as "no file system",
  // although disk() named ext4 for it.
  for (const char* number : {"1", "2", "3"}) {
    lost.push_back("    Partition \"" + p + number +
                   "\" (64.0 Mb, no file system) will be deleted");
  }
  EXPECT_EQ(changes({a}, true), lost);
  // The full list is the list of losses with the new layout after it, so one vector serves both
  // checks. The new logical partitions are 5 and 6, since 1 to 4 are kept for primary and extended
  // ones.
  lost.insert(lost.end(), {
                              "    The bootloader will be installed on this disk",
                              "    Partition \"" + p + "1\" will be created and used by /",
                              "    Partition \"" + p + "2\" will be created as extended",
                              "    Partition \"" + p + "5\" will be created and used as swap",
                              "    Partition \"" + p + "6\" will be created",
                          });
  EXPECT_EQ(changes({a}), lost);
  // The swap partition reads as a whole sentence in Russian too.
  Translator::change_locale("ru_RU");
  const auto russian = changes({a});
  // The locale is global, so it is set back before the assertions: a failing ASSERT leaves the
  // test at once and would leave Russian on for the tests after it.
  Translator::change_locale("en_US");
  ASSERT_EQ(russian.size(), lost.size());
  // Of the ten lines the last but one, index 8, is the swap partition's; the last belongs to
  // partition 6. The size was asserted above, so the index is within the list.
  EXPECT_EQ(russian[russian.size() - 2],
            "    Раздел \"" + p + "5\" будет создан и использован как раздел подкачки");
}

}  // namespace
}  // namespace tevra_installer
