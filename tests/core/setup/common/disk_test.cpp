#include "core/setup/common/disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/disk/disks_layouts_manager.h"
#include "core/logs/logger.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "tests/support/disk_states.h"
#include "tests/support/recording_stub.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// A disk step over a folder of the test, whose commands are recorded instead
// of run, with a mount table of the test's own.
class DiskInstallTest : public ::testing::Test {
 protected:
  DiskInstallTest() {
    step.chroot = Chroot(root.string());
    step.mount_table = dir / "mounts";
    step.efi_firmware = dir / "no-firmware";
    step.runner = [this](const Strings& argv, const RunOptions&) {
      calls.push_back(with_folders_named(argv));
      if (argv.front() == "mount")
        mounted_onto.push_back(fs::weakly_canonical(argv.back()));
      return CommandResult(failing == argv ? 1 : 0, {}, {});
    };
  }
  // A folder handed over as an open descriptor of this program, shown by
  // its path.
  static Strings with_folders_named(Strings argv) {
    const std::string own_fds = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (auto& word : argv) {
      if (word.starts_with(own_fds))
        word = fs::read_symlink(word).string();
    }
    return argv;
  }
  void mount_table(const std::string& text) { dir.write("mounts", text); }
  // The tables grub-mkconfig and install_fstab would have written.
  void write_boot_files(const std::string& fstab, const std::string& grub_cfg) {
    fs::create_directories(root / "dev");
    fs::remove_all(root / "dev");
    fs::create_directories(root / "dev");
    dir.write("target/etc/fstab", fstab);
    dir.write("target/boot/grub/grub.cfg", grub_cfg);
  }

  tevra_test::TempDir dir{tevra_test::kTargetsParent};
  fs::path root = dir / "target";
  tevra_test::SetupSettings settings{(dir / "target").string()};
  DiskInstall step;
  std::vector<Strings> calls;
  // Where each mount went, as the kernel would find it when it ran.
  std::vector<fs::path> mounted_onto;
  Strings failing;
};

TEST_F(DiskInstallTest, UnmountAllUndoesTheMountsBelowTheTargetLatestFirst) {
  const std::string r = root.string();
  mount_table("/dev/loop0p2 " + r + " ext4 rw 0 0\n" +  //
              "/dev/loop0p1 " + r + "/boot/efi fuse.fusefat rw 0 0\n" + "/dev/sda1 " + r +
              "-other ext4 rw 0 0\n" +               // beside the target, not below it
              "proc " + r + "/proc proc rw 0 0\n" +  //
              "tmpfs /run tmpfs rw 0 0\n" +          //
              "/dev/sdb1 " + r + "/media/with\\040blank ext4 rw 0 0\n");
  failing = {"umount", r + "/proc"};
  step.unmount_all();
  EXPECT_EQ(calls, (std::vector<Strings>{{"umount", r + "/media/with blank"},
                                         {"umount", r + "/proc"},
                                         {"umount", "--lazy", r + "/proc"},
                                         {"umount", r + "/boot/efi"},
                                         {"umount", r}}));
}

// A target folder the settings would refuse, set by hand, is refused again
// before anything is unmounted: "" or "/" names every mount of the running
// system.
TEST_F(DiskInstallTest, ATargetOfTheRunningSystemIsRefusedBeforeAnythingIsUnmounted) {
  mount_table("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n");
  for (const std::string target : {"", "/"}) {
    step.chroot = Chroot(target);
    EXPECT_THROW(step.create_partitions(), std::runtime_error) << target;
    EXPECT_TRUE(calls.empty()) << target;
  }
}

TEST_F(DiskInstallTest, MakeChrootBindsTheRunningSystemAndKeepsServicesFromStarting) {
  fs::create_directories(root / "etc/apt");
  fs::create_directories(root / "usr/sbin");
  mount_table("");
  SettingsManager::disk->sources = {Repository("http://mirror.example/debian"),
                                    Repository("file:///media/cdrom"),
                                    Repository("http://other.example/debian//")};
  step.make_chroot();

  const std::string r = root.string();
  std::vector<Strings> expected;
  for (const std::string folder : {"/dev", "/dev/pts", "/proc", "/sys", "/run"}) {
    expected.push_back({"mount", "--no-canonicalize", "--bind", folder, r + folder});
    expected.push_back({"mount", "--no-canonicalize", "--make-rslave", r + folder});
  }
  EXPECT_EQ(calls, expected);  // no efivarfs: the machine did not start through UEFI

  const auto policy = root / "usr/sbin/policy-rc.d";
  EXPECT_EQ(fs::status(policy).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(tevra_test::lines_of(policy).back(), "exit 101");
  const std::string suite = DiskInstall::suite();
  EXPECT_EQ(tevra_test::lines_of(root / "etc/apt/sources.list"),
            (Strings{"# The package sources chosen at installation",
                     "deb http://mirror.example/debian " + suite + " main",
                     "deb file:///media/cdrom " + suite + " main",
                     // apt would ask for "//dists" under the address as it was given.
                     "deb http://other.example/debian " + suite + " main"}));
  if (fs::exists("/etc/resolv.conf")) {
    EXPECT_EQ(tevra_test::read_text(root / "etc/resolv.conf"),
              tevra_test::read_text("/etc/resolv.conf"));
  }
}

namespace {

// Every file and folder below a folder, with its kind and mode.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto status = entry.symlink_status();
    entries.push_back(entry.path().string() + " " +
                      std::to_string(static_cast<int>(status.type())) + " " +
                      std::to_string(static_cast<int>(status.permissions())));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

// Links a system archive may carry, pointing out of the target (".." climbs
// out on the running system, never inside the root): the steps that mount,
// make folders, set modes and remove files must change nothing beside the
// target, and must not mount onto a link.
TEST_F(DiskInstallTest, LinksInTheTargetLeadNothingOutsideIt) {
  struct Case {
    const char* link;      // in the target
    const char* pointing;  // the link's text
    bool refused;          // the step stops
    std::function<void(DiskInstall&)> step;
  };
  const auto make_chroot = [](DiskInstall& disk) { disk.make_chroot(); };
  const auto finalize = [](DiskInstall& disk) { disk.finalize(); };
  const Case cases[] = {
      // A mount point that is a link, with folders to make below it.
      {"dev", "../outside", true, make_chroot},
      // The service policy's mode set through a link.
      {"usr/sbin/policy-rc.d", "../../../outside/victim", false, make_chroot},
      // The service policy removed through a linked folder.
      {"usr/sbin", "../../outside", false, finalize},
  };
  mount_table("");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.pointing);
    fs::remove_all(root);
    fs::remove_all(dir / "outside");
    write_boot_files("UUID=1234 / ext4 defaults 0 1\n", "linux /vmlinuz root=UUID=1234 ro\n");
    fs::create_directories(root / "outside");  // where ".." leads inside the root
    fs::create_directories(dir / "outside/dev");
    dir.write("outside/victim", "exit 0\n");
    dir.write("outside/policy-rc.d", "exit 0\n");
    fs::permissions(dir / "outside/victim", fs::perms(0600));
    fs::remove_all(root / c.link);
    fs::create_directories((root / c.link).parent_path());
    fs::create_symlink(c.pointing, root / c.link);
    const auto before = tree_of(dir / "outside");
    mounted_onto.clear();

    if (c.refused)
      EXPECT_THROW(c.step(step), std::system_error);
    else
      c.step(step);

    EXPECT_EQ(tree_of(dir / "outside"), before);
    const fs::path inside = fs::canonical(root);
    for (const auto& folder : mounted_onto) {
      EXPECT_TRUE(folder == inside || folder.string().starts_with(inside.string() + "/")) << folder;
    }
  }
}

// debootstrap puts "/dists" after the address as it is given (but for one
// final slash): an address that ends in slashes is handed on without them.
TEST_F(DiskInstallTest, TheDebootstrapRepositoryIsHandedOnWithoutItsFinalSlashes) {
  tevra_test::StubBin stubs;
  tevra_test::RecordingStub debootstrap(stubs, "debootstrap");
  for (const std::string url : {"http://mirror.example/debian//", "file:///media/cdrom/"}) {
    SettingsManager::disk->debootstrap = Repository(url);
    step.debootstrap();
  }
  const auto calls = debootstrap.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].back(), "http://mirror.example/debian");
  EXPECT_EQ(calls[3].back(), "file:///media/cdrom");
}

namespace {

// Every file below a folder whose name or bytes hold the text.
Strings files_holding(const fs::path& folder, const std::string& text) {
  Strings found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(text) != std::string::npos ||
        (entry.is_regular_file() &&
         tevra_test::read_text(entry.path()).find(text) != std::string::npos))
      found.push_back(fs::relative(entry.path(), folder).string());
  }
  return found;
}

}  // namespace

// A package source's login is kept where only root reads it: apt's
// credentials file. The sources list, debootstrap's log and the names of the
// lists it fetched, all of which every user reads, name the source without
// it.
TEST_F(DiskInstallTest, TheInstalledSystemKeepsALoginWhereOnlyRootReadsIt) {
  const std::string suite = DiskInstall::suite();
  const std::string mirror = "http://anna:S3cret=Pw==@mirror.example:8080/debian";
  const std::string file = "anna:S3cret=Pw==@mirror.example:8080_debian_dists_" + suite;
  const std::string r = root.string();
  tevra_test::StubBin stubs;
  // What debootstrap leaves of a run from the mirror, as it names it.
  stubs.add("debootstrap", "[ \"$3\" = '" + r + "' ] || exit 0\n" +
                               "mkdir -p \"$3/var/log\" \"$3/var/lib/apt/lists\" \"$3/etc/apt\"\n" +
                               "printf 'I: Retrieving InRelease from %s\\n-> /t/lists/partial/" +
                               file + "_InRelease\\n' \"$4\" > \"$3/var/log/bootstrap.log\"\n" +
                               "touch \"$3/var/lib/apt/lists/" + file + "_Release\" \"$3/var/lib/" +
                               "apt/lists/" + file + "_main_binary-amd64_Packages\"\n" +
                               "echo \"deb $4 " + suite +
                               " main\" > \"$3/etc/apt/sources.list\"\n");
  const auto logins = root / "etc/apt/auth.conf.d/tevra-installer.conf";
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };

  // Without sources of the installer's, debootstrap's own line stays.
  SettingsManager::disk->debootstrap = Repository(mirror + "/");
  step.debootstrap();
  EXPECT_EQ(files_holding(root, "S3cret"), Strings{"etc/apt/auth.conf.d/tevra-installer.conf"});
  EXPECT_EQ(tevra_test::read_text(logins),
            "machine http://mirror.example:8080/debian login anna password S3cret=Pw==\n");
  EXPECT_EQ(mode_of(logins), 0600u);
  EXPECT_EQ(tevra_test::read_text(root / "etc/apt/sources.list"),
            "deb http://mirror.example:8080/debian " + suite + " main\n");
  EXPECT_THAT(tevra_test::read_text(root / "var/log/bootstrap.log"),
              ::testing::HasSubstr("from http://anna:***@mirror.example:8080/debian\n"));
  EXPECT_TRUE(fs::exists(root / "var/lib/apt/lists" /
                         ("mirror.example:8080_debian_dists_" + suite + "_Release")));

  // The installer's sources, with logins of every form apt reads.
  fs::create_directories(root / "usr/sbin");
  mount_table("");
  SettingsManager::disk->sources = {Repository("https://bob:Tok,x;S3cret@deb.example/debian"),
                                    Repository("http://mirror.example/debian"),
                                    Repository("http://carl:it's%20Blank@deb.example/q/")};
  step.make_chroot();
  EXPECT_EQ(files_holding(root, "S3cret"), Strings{"etc/apt/auth.conf.d/tevra-installer.conf"});
  EXPECT_EQ(tevra_test::read_text(logins),
            "machine https://deb.example/debian login bob password Tok,x;S3cret\n");
  EXPECT_EQ(mode_of(logins), 0600u);
  EXPECT_EQ(tevra_test::lines_of(root / "etc/apt/sources.list"),
            (Strings{"# The package sources chosen at installation",
                     "deb https://deb.example/debian " + suite + " main",
                     "deb http://mirror.example/debian " + suite + " main",
                     // A blank cannot stand in apt's credentials file.
                     "deb http://carl:it's%20Blank@deb.example/q " + suite + " main"}));
}

// The base system's resolver (systemd-resolved's link, say) is what the
// installed system holds: this machine's only serves the chroot's look-ups.
TEST_F(DiskInstallTest, TheBaseSystemsResolverIsLaidBackWhenTheChrootIsDone) {
  if (!fs::exists("/etc/resolv.conf"))
    GTEST_SKIP() << "this machine has no /etc/resolv.conf";
  const std::string host = tevra_test::read_text("/etc/resolv.conf");
  const std::string r = root.string();
  const auto resolver = root / "etc/resolv.conf";
  const struct {
    const char* name;
    std::function<void()> lay;
    std::function<void()> after;  // what a package does meanwhile
    std::function<void()> check;
  } cases[] = {
      {"link", [&] { fs::create_symlink("../run/systemd/resolve/stub-resolv.conf", resolver); },
       [] {},
       [&] {
         EXPECT_TRUE(fs::is_symlink(resolver));
         EXPECT_EQ(fs::read_symlink(resolver), "../run/systemd/resolve/stub-resolv.conf");
       }},
      {"file", [&] { dir.write("target/etc/resolv.conf", "nameserver 192.0.2.1\n"); }, [] {},
       [&] { EXPECT_EQ(tevra_test::read_text(resolver), "nameserver 192.0.2.1\n"); }},
      {"nothing", [] {}, [] {}, [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(resolver))); }},
      {"a package's own", [&] { fs::create_symlink("stub", resolver); },
       [&] { dir.write("target/etc/resolv.conf", "nameserver 198.51.100.1\n"); },
       [&] { EXPECT_EQ(tevra_test::read_text(resolver), "nameserver 198.51.100.1\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root / "etc/apt");
    fs::create_directories(root / "usr/sbin");
    c.lay();
    mount_table("");
    step.make_chroot();
    EXPECT_FALSE(fs::is_symlink(resolver));
    EXPECT_EQ(tevra_test::read_text(resolver), host);
    c.after();
    write_boot_files("UUID=1234 / ext4 defaults 0 1\n", "linux /vmlinuz root=UUID=1234 ro\n");
    mount_table("/dev/loop0p1 " + r + " ext4 rw 0 0\n");
    step.finalize();
    c.check();
  }
}

// What apt fetched in the check before the disks goes into the target's
// lists, so that the installation's apt-get update fetches nothing twice.
TEST_F(DiskInstallTest, TheListsTheCheckFetchedGoIntoTheTarget) {
  fs::create_directories(root / "etc/apt");
  fs::create_directories(root / "usr/sbin");
  mount_table("");
  SettingsManager::disk->sources = {SettingsManager::disk->debootstrap};
  step.check_repositories(true);
  step.make_chroot();
  Strings lists;
  for (const auto& entry : fs::directory_iterator(root / "var/lib/apt/lists"))
    lists.push_back(entry.path().filename().string());
  const std::string release = DiskInstall::suite();
  EXPECT_THAT(lists, ::testing::Contains(::testing::EndsWith("_dists_" + release + "_InRelease")));
  EXPECT_THAT(lists, ::testing::Contains(
                         ::testing::EndsWith("_dists_" + release + "_main_binary-amd64_Packages")));
}

TEST_F(DiskInstallTest, ASourceThatWouldSplitItsLineIsRefused) {
  fs::create_directories(root / "etc/apt");
  fs::create_directories(root / "usr/sbin");
  for (const std::string url :
       {"http://mirror.example/debian sid main\ndeb http://evil", "mirror"}) {
    SettingsManager::disk->sources = {Repository(url)};
    EXPECT_THROW(step.make_chroot(), std::runtime_error) << url;
    EXPECT_FALSE(fs::exists(root / "etc/apt/sources.list")) << url;
  }
}

TEST_F(DiskInstallTest, FinalizeBuildsEachInitramfsOnceThenUnmountsAndSyncs) {
  const std::string r = root.string();
  for (const std::string version : {"6.1.0-1-amd64", "6.1.0-2-amd64"}) {
    fs::create_directories(root / "lib/modules" / version);
    dir.write("target/boot/vmlinuz-" + version, "");
  }
  fs::create_directories(root / "lib/modules/6.1.0-3-amd64");  // modules without a kernel
  dir.write("target/boot/initrd.img-6.1.0-2-amd64", "");
  dir.write("target/usr/sbin/policy-rc.d", "exit 101\n");
  dir.write("target/usr/bin/linux-update-symlinks", "");
  write_boot_files("UUID=1234 / ext4 defaults 0 1\n", "linux /vmlinuz root=UUID=1234 ro\n");
  mount_table("/dev/loop0p1 " + r + " ext4 rw 0 0\n");
  SettingsManager::disk->reboot_after_install = true;
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  tevra_test::LogSpy log;

  step.finalize();

  EXPECT_EQ(calls,
            (std::vector<Strings>{{"chroot", r, "update-initramfs", "-c", "-k", "6.1.0-1-amd64"},
                                  {"chroot", r, "linux-update-symlinks", "install", "6.1.0-1-amd64",
                                   "/boot/vmlinuz-6.1.0-1-amd64"},
                                  {"chroot", r, "update-initramfs", "-u", "-k", "6.1.0-2-amd64"},
                                  {"mount", "--no-canonicalize", "-t", "tmpfs", "-o",
                                   "mode=0755,size=1m", "tevra-dev", r + "/dev"},
                                  {"cp", "-a", "/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                   "/dev/urandom", r + "/dev/"},
                                  {"chroot", r, "grub-mkconfig", "-o", "/boot/grub/grub.cfg"},
                                  {"umount", r + "/dev"},
                                  {"umount", r},
                                  {"sync"}}));
  EXPECT_FALSE(fs::exists(root / "usr/sbin/policy-rc.d"));
  EXPECT_EQ(log.lines().back(), "test environment: reboot skipped");
}

// A device path in the boot menu names another disk, or none, once the disk
// starts in another machine (or this one without udev's links). Only the
// entries of the installed kernels start the root file system: a memory
// tester's entry names none.
TEST_F(DiskInstallTest, TheBootMenuMustStartTheRootFileSystemByItsUuid) {
  const std::string fstab =
      "# <file system> <mount point>\nUUID=1234 / ext4 errors=remount-ro 0 1\n";
  const std::string entry = "menuentry 'TevraLinux' {\n\tlinux\t/boot/vmlinuz-6.1.0-2-amd64 ";
  const std::string memtest =
      "menuentry 'Memory test (memtest86+x64.bin)' --class memtest {\n"
      "\tlinux\t/boot/memtest86+x64.bin\n}\n"
      "menuentry 'Memory test (memtest86+x64.efi)' {\n\tlinuxefi\t/memtest86+x64.efi\n}\n";
  const struct {
    std::string fstab;
    std::string grub_cfg;
    std::string error;  // empty: accepted
  } cases[] = {
      {fstab, entry + "root=UUID=1234 ro quiet\n}\n" + entry + "root=UUID=1234 ro single\n}\n", ""},
      {fstab, entry + "root=UUID=1234 ro quiet\n}\n" + memtest, ""},
      {fstab, memtest, "The boot menu starts no kernel"},
      {fstab, entry + "root=/dev/loop11p1 ro quiet\n}\n",
       "The boot menu entry \"TevraLinux\" names the root file system as \"/dev/loop11p1\", not "
       "as UUID=1234"},
      {fstab, entry + "root=UUID=5678 ro quiet\n}\n",
       "The boot menu entry \"TevraLinux\" names the root file system as \"UUID=5678\", not as "
       "UUID=1234"},
      {fstab,
       entry + "root=UUID=1234 ro\n}\nmenuentry 'It'\\''s recovery' {\n\tlinux "
               "/vmlinuz-6.1.0-2-amd64 ro\n}\n",
       "The boot menu entry \"It's recovery\" names no root file system"},
      // The UUID is compared whole.
      {fstab, entry + "root=UUID=12345 ro\n}\n",
       "The boot menu entry \"TevraLinux\" names the root file system as \"UUID=12345\", not as "
       "UUID=1234"},
      {fstab, entry + "root=UUID=123 ro\n}\n",
       "The boot menu entry \"TevraLinux\" names the root file system as \"UUID=123\", not as "
       "UUID=1234"},
      {fstab,
       "menuentry 'TevraLinux' {\n\tlinuxefi /boot/vmlinuz-6.1.0-2-amd64 root=/dev/sda1 ro\n}\n",
       "The boot menu entry \"TevraLinux\" names the root file system as \"/dev/sda1\", not as "
       "UUID=1234"},
      {fstab, "set timeout=5\n", "The boot menu starts no kernel"},
      {"#UUID=5678 / ext4 defaults 0 1\nUUID=1234 / ext4 defaults 0 1\n",
       entry + "root=UUID=1234 ro\n}\n", ""},
      {"UUID= / ext4 defaults 0 1\n", entry + "root=UUID= ro\n}\n",
       "The file-system table names the root file system as \"UUID=\", not by its UUID"},
      {"/dev/sda1 / ext4 defaults 0 1\n", entry + "root=/dev/sda1 ro\n}\n",
       "The file-system table names the root file system as \"/dev/sda1\", not by its UUID"},
      {"UUID=1234 /home ext4 defaults 0 2\n", entry + "root=UUID=1234 ro\n}\n",
       "The file-system table mounts no root file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grub_cfg);
    write_boot_files(c.fstab, c.grub_cfg);
    try {
      step.finalize();
      EXPECT_EQ(c.error, "");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST_F(DiskInstallTest, TheInstalledSystemKeepsTheInstallersLogs) {
  write_boot_files("UUID=1234 / ext4 defaults 0 1\n", "linux /vmlinuz root=UUID=1234 ro\n");
  fs::create_directories(root / "var/log");
  const auto log_file = dir.write("logs/installer.log", "");
  Logger::set_log_file(log_file);
  Logger::log("a line of the installation");
  dir.write("logs/tevra-installer-untar.log", "./etc/\n./etc/hostname\n");
  mount_table("");

  step.finalize();
  Logger::reset();

  const fs::path kept = root / "var/log/installer";
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_NE(tevra_test::read_text(kept / "installer.log").find("a line of the installation"),
            std::string::npos);
  EXPECT_EQ(tevra_test::read_text(kept / "tevra-installer-untar.log"), "./etc/\n./etc/hostname\n");
  for (const auto* name : {"installer.log", "tevra-installer-untar.log"})
    EXPECT_EQ(fs::status(kept / name).permissions() & fs::perms::all, fs::perms(0600)) << name;
}

TEST_F(DiskInstallTest, TheBootLoaderNeedsADiskOrAnEfiSystemPartitionOfTheLayout) {
  // Without a chosen layout there is neither; the run must stop rather than
  // leave a disk that cannot start.
  tevra_test::StubBin stubs;
  stubs.add("chroot", "case \"$*\" in *dpkg-query*) echo installed;; esac; exit 0");
  dir.write("target/etc/default/grub", "GRUB_DEFAULT=0\nGRUB_TIMEOUT=0\n");
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  tevra_test::ScopedEnv no_disks("TEVRA_INSTALLER_DEVICES", "");
  SettingsManager::disk_layout.set(std::make_shared<DisksLayoutsManager>(YAML::Node()));
  for (const std::string firmware : {"bios", "uefi"}) {
    tevra_test::ScopedEnv chosen("TEVRA_INSTALLER_TEST_FIRMWARE", firmware);
    EXPECT_THROW(step.setup_bootloader(), std::runtime_error) << firmware;
    EXPECT_TRUE(calls.empty()) << firmware;
  }
  EXPECT_EQ(tevra_test::lines_of(root / "etc/default/grub"),
            (Strings{"GRUB_DEFAULT=0", "GRUB_TIMEOUT=5", "GRUB_TIMEOUT_STYLE=menu"}));
}

// A partition mounted below another must be mounted after it, whatever the
// disks' order: mounted first, it would be hidden under the later mount.
TEST_F(DiskInstallTest, PartitionsAreMountedShallowestFirst) {
  DisksLayoutsManager::mount_tables() = {.mounts = dir / "no-mounts", .swaps = dir / "no-swaps"};
  const auto parts = tevra_test::msdos_with_logicals();
  auto a = tevra_test::device_state_on_image(dir, "msdos", parts, "a.img");
  auto b = tevra_test::device_state_on_image(dir, "msdos", parts, "b.img");
  const auto part = [](const DeviceStatePtr& disk, int n) { return tevra_test::used(*disk)[n]; };
  part(a, 0)->set_mountpoint(Mountpoint("/home/anna/data"));
  part(a, 2)->set_mountpoint(Mountpoint("/"));
  part(a, 3)->set_mountpoint(Mountpoint("/var/lib"));
  part(b, 0)->set_mountpoint(Mountpoint("/home"));
  part(b, 2)->set_mountpoint(Mountpoint("/var"));
  auto manager = std::make_shared<DisksLayoutsManager>(YAML::Node());
  manager->set_current_system_state(tevra_test::system_state_of({a, b}));
  SettingsManager::disk_layout.set(manager);
  mount_table("");

  step.mount_partitions();
  DisksLayoutsManager::mount_tables() = {};

  const std::string r = root.string();
  const auto mount = [&](const DeviceStatePtr& disk, int n, const std::string& folder) {
    return Strings{"mount", "--no-canonicalize", part(disk, n)->path(), r + folder};
  };
  EXPECT_EQ(calls, (std::vector<Strings>{mount(a, 2, ""), mount(b, 0, "/home"), mount(b, 2, "/var"),
                                         mount(a, 3, "/var/lib"), mount(a, 0, "/home/anna/data")}));
}

}  // namespace
