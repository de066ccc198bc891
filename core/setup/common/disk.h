#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/repositories/private_apt_root.h"
#include "core/settings/repository.h"
#include "core/setup/common/step.h"
#include "core/setup/common/target_lock.h"

namespace tevra_installer {

// Partitions, base system, environment, boot loader and the last touches of
// the target: the disk half of an installation. The machine variants replace
// the operations where their machines differ.
class DiskInstall : public InstallStep {
 public:
  // Kept from starting services inside the target while packages are set up.
  static constexpr const char* POLICY_FILE = "/usr/sbin/policy-rc.d";
  // The component of the distribution that the base system and the package
  // sources' packages come from.
  static constexpr const char* COMPONENT = "main";

  // Throws StepNotAvailable when this machine needs a step the installer
  // cannot make; called before anything is written to a disk.
  virtual void check_supported() const {}
  // What check_before_disks refuses, and the repository of the base system.
  void check_settings() override;
  // Whether the run fetches from the package sources what the base system
  // lacks: the kernel (the tasks step installs it) or the boot loader
  // (setup_bootloader). debootstrap includes both (base_packages).
  bool reads_package_sources() const override;
  // Refuses, naming it and what is wrong, what the programs that read the
  // repositories of the run would refuse: debootstrap's own dry run of the
  // installation (debootstrap_dry_run, whose packages then measure the
  // debootstrap step), then, where the installed system's apt reads package
  // sources (`sources_read`, or its sources list names the debootstrap
  // repository), apt-get update with that system's apt set-up
  // (check_with_apt). Slow where a server keeps silent: each program waits
  // fetch_timeout for it.
  virtual void check_repositories(bool sources_read) const;
  // What check_repositories reads, as a text that changes where anything of
  // it does (the settings, this machine's debootstrap scripts and keyring,
  // a local repository's Release, the archive): a check that passed need not
  // run again while it stays the same.
  virtual std::string repositories_read(bool sources_read) const;
  // What a check that passed learned, for the run: a later setup with the
  // same repositories_read takes it instead of checking again.
  struct CheckedRepositories {
    std::optional<std::size_t> debootstrap_packages;
    std::shared_ptr<PrivateAptRoot> apt;
  };
  CheckedRepositories checked_repositories() const { return {debootstrap_packages_, checked_apt_}; }
  void take_checked_repositories(const CheckedRepositories& checked) {
    debootstrap_packages_ = checked.debootstrap_packages;
    checked_apt_ = checked.apt;
  }
  // Undoes what a failed run left mounted under the target, checks the
  // chosen layout and writes it to the disks.
  virtual void create_partitions();
  // Mounts the layout's partitions under the target, shallowest first.
  virtual void mount_partitions();
  virtual void debootstrap();
  // The running system's devices and kernel interfaces inside the target,
  // the service policy, name resolution and the package sources.
  virtual void make_chroot();
  virtual void setup_bootloader();
  virtual void install_fstab();
  virtual void run_postinstall();
  // initramfs, boot menu, the logs kept in the target, unmounting, and the
  // reboot when it was asked for.
  virtual void finalize();

  // Unmounts everything at or below the target, the latest mount first;
  // also after a failure, so nothing of the run stays mounted. Only under the
  // target's lock, taken for the call when the step does not hold it: what
  // lies below a target another installation holds is that one's.
  void unmount_all() const;

  // Takes the lock of the target folder for this step, once (TargetLock):
  // from the check before the disks to the end of the run's cleanup, no
  // other installation uses the folder or one inside or above it. Throws
  // when another one holds such a folder.
  void lock_target();
  // Lets the target folder go, once the run and the cleanup of a failed run
  // are over.
  void release_target() { target_lock_.reset(); }

  // How the running machine started; the boot loader follows it.
  bool booted_by_uefi() const;

  // The kernel's mount table and the firmware folder; tests point them at
  // files of their own.
  std::filesystem::path mount_table = "/proc/self/mounts";
  std::filesystem::path efi_firmware = "/sys/firmware/efi";
  // How long the check of the repositories waits for a server that neither
  // answers nor sends; tests shorten it.
  std::chrono::seconds fetch_timeout = kAptTimeout;

  // The packages debootstrap installs besides the base system: what the
  // later steps need to make the disk start and to apply the settings.
  std::vector<std::string> base_packages() const;
  // What base_packages holds on every machine, before its boot loader and
  // the certificates an https source needs.
  static std::vector<std::string> common_base_packages();
  // The installed system's etc/apt/sources.list as make_chroot writes it: a
  // line for each package source; none without any, which keeps the one
  // there.
  std::optional<std::string> sources_list() const;
  // The kernel package of the machine's architecture.
  static std::string kernel_package();
  // The suite of the distribution, the one the installer itself runs.
  static std::string suite();
  // The Debian name of the machine's architecture ("amd64").
  static std::string deb_arch();

 protected:
  // Throws unless the target folder is one target_path_problem accepts.
  void check_target() const;
  // What every kind of installation refuses before the disks: the target
  // folder, another installation into it or into a folder inside or above
  // it (the target is locked here), a
  // layout the machine's firmware cannot start (an EFI system partition
  // without FAT through UEFI, a GPT disk without a BIOS boot partition
  // through BIOS), and the package sources.
  void check_before_disks();
  // Refuses a package source the target's sources list cannot take as it is.
  void check_sources() const;
  // Whether a base system whose installed packages `installed` names lacks
  // the kernel or the boot loader, which later steps then fetch.
  bool lacks_kernel_or_boot_loader(const std::function<bool(const std::string&)>& installed) const;
  // Refuses the package sources where apt-get update, run before the disks
  // with the installed system's apt set-up in `root`, fails, is stopped, or
  // ends without a package list of the suite's COMPONENT for the machine's
  // architecture (or for all) from each of the `required` repositories (from
  // any repository, where none is required). Keeps the lists for
  // make_chroot, which puts them into the target.
  void check_with_apt(std::shared_ptr<PrivateAptRoot> root,
                      const std::vector<Repository>& required) const;
  // Adds the folders of the installer's "file:" and "copy:" package sources,
  // which apt reads at their paths.
  void with_local_repositories(AptRootSetup& setup) const;
  // Mount points at or below the target, in the order they were mounted.
  std::vector<std::string> mounts_below_target() const;
  // mount <arguments> onto a folder of the target, resolved inside the root
  // (a link there is refused) and handed over as an open descriptor.
  void mount_in_target(const std::vector<std::string>& arguments,
                       const std::string& mountpoint) const;
  // The boot loader package of the firmware and its GRUB target.
  std::string grub_package() const;
  // Whether the boot loader's programs are among the packages `installed`
  // names: its package, or the one of its programs alone.
  bool has_boot_loader(const std::function<bool(const std::string&)>& installed) const;
  // Versions of the kernels installed in the target.
  std::vector<std::string> kernel_versions() const;
  void update_initramfs() const;
  // The disks of the chosen layout and their partitions that have a node.
  std::vector<std::string> layout_devices() const;
  // grub.cfg, checked to start the root file system by its UUID; machines
  // whose firmware reads a boot file of its own replace it.
  virtual void write_boot_menu();

 private:
  std::optional<TargetLock> target_lock_;
  // What the check before the disks learned that the run uses: the number
  // of packages debootstrap installs, and the package lists apt fetched.
  mutable std::optional<std::size_t> debootstrap_packages_;
  mutable std::shared_ptr<PrivateAptRoot> checked_apt_;
  // What the base system held at /etc/resolv.conf before make_chroot put
  // this machine's resolver there for the chroot's look-ups: a link's text,
  // a file's bytes, or nothing; and what make_chroot put there.
  struct LaidResolver {
    std::optional<std::string> link;
    std::optional<std::string> content;
    std::string ours;
  };
  std::optional<LaidResolver> laid_resolver_;
  // Lays back what the base system held at /etc/resolv.conf once the
  // chroot's work is done, unless a package has laid another resolver.
  void lay_back_resolver();
};

}  // namespace tevra_installer
