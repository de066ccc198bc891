// A system archive a test makes and offers as the installation's chosen
// archive, whose reading ends only when the test lets it: the room a layout
// has for it is then known at the moment the test picks. Two layout
// templates go with it, one too small for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/archive_verification.h"
#include "core/commands.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// The archive at the path as the installation's only one, chosen.
inline void choose_archive(const std::string& path) {
  using namespace tevra_installer;
  SettingsManager::components.set(std::make_shared<ArchivesSetting>(
      ArchiveList{std::make_shared<Archive>(ComponentId("base"), "base", "", true, true, true,
                                            std::vector<ComponentId>{}, path, std::nullopt)}));
}

// Two layout templates written to the folder, as the configuration's
// disk_layout_templates lists them: "Small", whose /boot of 40 MiB is too
// small for a HeldArchive with 30 MiB in /boot, and "Whole", one root file
// system, which takes it on a disk of 1 GiB.
inline YAML::Node room_templates(const TempDir& dir) {
  const std::string head = "-disk -path {device} -table {table} -bootable\n";
  const std::string partition =
      "-partition -type primary -filesystem ext4 -format -options defaults ";
  const auto small =
      dir.write("small.conf", head + partition + "-size 40 MiB -flags boot -mountpoint /boot\n" +
                                  partition + "-size max -mountpoint /\n");
  const auto whole =
      dir.write("whole.conf", head + partition + "-size max -flags boot -mountpoint /\n");
  return YAML::Load("- name: Small\n  filename: small.conf\n  path: " + small.string() +
                    "\n- name: Whole\n  filename: whole.conf\n  path: " + whole.string());
}

class HeldArchive {
 public:
  // In the folder: an archive whose /boot holds boot_bytes of zeros, which
  // compress to little. Its reading starts at once.
  HeldArchive(const TempDir& dir, std::uint64_t boot_bytes)
      : path_((dir / "held.tar.gz").string()) {
    dir.write("held/etc/hostname", "tevra\n");
    dir.write("held/boot/blob", std::string(boot_bytes, '\0'));
    tevra_installer::run_command("tar -C " + tevra_installer::shell_quote((dir / "held").string()) +
                                     " -cf - . | gzip -1 > " + tevra_installer::shell_quote(path_),
                                 {.enable_logging = false});
    reading_ = tevra_installer::ArchiveVerification::of(
        path_, {.outcome_held_until = release_.get_future().share()});
  }
  ~HeldArchive() { release(); }
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  const std::string& path() const { return path_; }
  void choose() const { choose_archive(path_); }
  // Lets the reading end, and returns once it has; from any thread.
  void release() {
    std::call_once(released_, [this] { release_.set_value(); });
    while (!reading_->done())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  std::string path_;
  std::promise<void> release_;
  std::once_flag released_;
  std::shared_ptr<tevra_installer::ArchiveVerification> reading_;
};

}  // namespace tevra_test
