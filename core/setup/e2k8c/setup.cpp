/*
 * Runs the Elbrus-8C installation: setup() hands run_stages() to run_and_report, and the stages
 * call the step objects in one fixed order with the platform's fixes between them. Commands in the
 * target need the base system, so they come after debootstrap. update-initramfs is swapped for a
 * link before the packages are installed and put back before the disk step finalizes. The hardware
 * revision decides on the GPU driver after the packages, and reads_package_sources() looks at the
 * same revision source beforehand.
 */
#include "core/setup/e2k8c/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/termination.h"
#include "core/translator.h"

namespace tevra_installer {

SetupE2K8C::SetupE2K8C()
    : Setup(make_steps<DiskInstallE2K8C, TasksInstallE2K8C, SecurityInstallE2K8C,
                       DateTimeInstallE2K8C, TimezoneInstallE2K8C, HostnameInstallE2K8C,
                       LayoutInstallE2K8C, LocaleInstallE2K8C, UserInstallE2K8C>()) {}

DiskInstallE2K8C& SetupE2K8C::e2k8c_disk() const {
  // The reference cast throws std::bad_cast if the disk step is of another type, while
  // reads_package_sources() uses the pointer form and treats such a step as no match.
  return dynamic_cast<DiskInstallE2K8C&>(*disk);
}

void SetupE2K8C::setup() {
  run_and_report([this] {
    try {
      run_stages();
    } catch (const TerminationRequested&) {
      // A run the installer was asked to end leaves nothing mounted, although
      // a failed run on this machine otherwise keeps what it made.
      undo_mounts();
      // Rethrown so that run_and_report still learns of the request; swallowed here, an ended run
      // would look like a completed one.
      throw;
    }
  });
}

void SetupE2K8C::run_stages() {
  // The two numbers are the stage's start and end on the progress scale. Each stage begins where
  // the one before ended, so a new stage has to split an existing range, such as 37 to 98 of the
  // packages.
  ProgressManager::change_progress(0, 0, translate(checking_stage()));
  run_checks_before_disks();
  ProgressManager::change_progress(0, 1, translate("Disk partitioning"));
  disk->create_partitions();
  disk->mount_partitions();
  ProgressManager::change_progress(1, 30, translate("Base system installation"));
  disk->debootstrap();
  ProgressManager::change_progress(30, 31, translate("Creating environment"));
  fix_tmpdir();
  disk->make_chroot();
  tasks->install_default_answers();
  ProgressManager::change_progress(31, 32, translate("Bootloader installation"));
  disk->setup_bootloader();
  disk->install_fstab();
  ProgressManager::change_progress(32, 33, translate("Setting date and time"));
  datetime->install();
  ProgressManager::change_progress(33, 34, translate("Setting timezone"));
  timezone->install();
  ProgressManager::change_progress(34, 35, translate("Setting hostname"));
  hostname->install();
  ProgressManager::change_progress(35, 36, translate("Setting keyboard layout"));
  layout->install();
  ProgressManager::change_progress(36, 37, translate("Setting system locale"));
  locale->install();
  apply_optimization_hacks();
  ProgressManager::change_progress(37, 98, translate("Installing packages"));
  fix_console_setup_broken_fonts();
  tasks->install();
  // Has to follow tasks->install(), since the fix looks for a library package that the chosen
  // tasks may bring.
  fix_graphics_drivers(e2k8c_disk().hardware_revision());
  ProgressManager::change_progress(98, 99, translate("Creating users"));
  user->install();
  ProgressManager::change_progress(99, 100, translate("Finalizing installation"));
  disk->run_postinstall();
  security->install();
  remove_optimization_hacks();
  disk->finalize();
}

bool SetupE2K8C::reads_package_sources() const {
  if (Setup::reads_package_sources())
    return true;
  // The run reads the revision from the disk step once, after the packages.
  const auto* machine = dynamic_cast<const DiskInstallE2K8C*>(disk.get());
  return machine && DiskInstallE2K8C::revision_in(machine->revision_source) == VIVANTE_REVISION;
}

std::optional<std::string> SetupE2K8C::stdout_tty_name() {
  char buffer[256];
  // ttyname_r returns the error number itself; no terminal and a name too long for the buffer both
  // end up as no name.
  if (::ttyname_r(STDOUT_FILENO, buffer, sizeof buffer) != 0)
    return std::nullopt;
  return std::string(buffer);
}

void SetupE2K8C::fix_tmpdir() {
  Logger::log("Fixing temporary directory");
  // Without -p, mkdir fails when /root is missing or /root/tmp exists, so this runs once, after
  // debootstrap.
  chroot.run_command("mkdir /root/tmp");
}

void SetupE2K8C::apply_optimization_hacks() {
  Logger::log("Applying optimization hacks");
  // The real tool waits under the .bak name. A second call before remove_optimization_hacks()
  // would move the link over it and lose the tool.
  chroot.run_command("mv /usr/sbin/update-initramfs /usr/sbin/update-initramfs.bak");
  chroot.run_command("ln -s /bin/true /usr/sbin/update-initramfs");
}

void SetupE2K8C::fix_console_setup_broken_fonts() {
  Logger::log("Fixing broken console fonts");
  const auto tty = tty_name();
  if (!tty) {
    // A cosmetic fix must not fail an installation whose disks are written.
    Logger::log("Standard output is no terminal: the console fonts are left as they are");
    return;
  }
  // With /dev/null bound over the terminal's device, whatever opens it by name gets /dev/null
  // instead. "/dev/tty1" matches, "/dev/pts/0" does not, and a failed mount is tolerated.
  if (tty->starts_with("/dev/tty"))
    chroot.run_command("mount --bind /dev/null " + shell_quote(*tty), {.expect_success = false});
}

void SetupE2K8C::remove_optimization_hacks() {
  Logger::log("Removing optimization hacks");
  // The rename replaces the link itself and leaves /bin/true, to which it points, untouched.
  chroot.run_command("mv /usr/sbin/update-initramfs.bak /usr/sbin/update-initramfs");
}

void SetupE2K8C::fix_graphics_drivers(const std::string& revision) {
  // Both conditions must hold: a "1c" machine without this libgl1 package gets no driver.
  if (revision != VIVANTE_REVISION || !chroot.is_installed("libgl1:e2k-8c"))
    return;
  Logger::log("Fixing graphics settings on 1c elbrus");
  chroot.apt_get_install({"vivante", "vivante-dev"});

  // Content only: the target's file keeps (or gets) its own mode.
  const std::string source =
      (std::filesystem::path(SettingsManager::systeminfo->scripts_path) / "xorg.conf").string();
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in)
    throw std::system_error(errno, std::generic_category(), source);
  Chroot(SettingsManager::disk->target_path)
      .replace_file("/etc/X11/xorg.conf", read_all(in.get(), source));

  // One kernel module per line, loaded at boot.
  chroot.create_file("/etc/modules-load.d/vivante.conf", "vivante\ngalcore");
  chroot.create_file("/etc/ld.so.conf.d/vivante.conf", "/usr/lib/vivante/");
  chroot.append_file("/etc/environment", "QMLSCENE_DEVICE=softwarecontext");
  // Runs after the packages are in, as -f replaces the library names already there. The names
  // ending in 1.2, 1.2.0 and 1.7.0 all lead to the one vivante file, libGL.so.1.2.
  for (const char* link :
       {"ln -sf /usr/lib/vivante/libGL.so /usr/lib/e2k-linux-gnu/libGL.so",
        "ln -sf /usr/lib/vivante/libGL.so.1 /usr/lib/e2k-linux-gnu/libGL.so.1",
        "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.2",
        "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.2.0",
        "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.7.0",
        "ln -sf /usr/lib/vivante/dri/vivante_dri.so /usr/lib/e2k-linux-gnu/dri/vivante_dri.so"})
    chroot.run_command(link);
  // Rebuilds the linker's cache, so it must come after the new ld.so.conf.d entry and the links.
  chroot.run_command("ldconfig");
  // Empties the value of ReserveServers and keeps the other lines; sed fails when the file does
  // not exist, which is accepted here.
  chroot.run_command("sed -e \"s|^ReserveServers=.*|ReserveServers=|\" -i /etc/X11/qim-dm/qim-dmrc",
                     {.expect_success = false});
}

}  // namespace tevra_installer
