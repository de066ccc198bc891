#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/setup/common/setup.h"
#include "core/setup/e2k8c/disk.h"
#include "core/setup/e2k8c/steps.h"

namespace tevra_installer {

// The installation on Elbrus-8C machines: the common stages with the
// platform's fixes between them.
class SetupE2K8C : public Setup {
 public:
  // The name of the terminal on standard output, or nothing when standard
  // output is no terminal.
  using TtyNameProvider = std::function<std::optional<std::string>()>;
  static std::optional<std::string> stdout_tty_name();

  SetupE2K8C();

  void setup() override;
  // Also on a machine of VIVANTE_REVISION, where fix_graphics_drivers may
  // install the GPU driver: whether it does is known only once the packages
  // are in.
  bool reads_package_sources() const override;

  // The installer's temporary files in the target need /root/tmp.
  virtual void fix_tmpdir();
  // Every package that would rebuild the initial RAM disk does it once at
  // the end instead (update-initramfs is a link to /bin/true meanwhile).
  virtual void apply_optimization_hacks();
  // The console font set-up fails on the installer's own virtual terminal.
  virtual void fix_console_setup_broken_fonts();
  virtual void remove_optimization_hacks();
  // Machines of this hardware revision need the vivante GPU driver.
  static constexpr const char* VIVANTE_REVISION = "1c";
  virtual void fix_graphics_drivers(const std::string& revision);

  DiskInstallE2K8C& e2k8c_disk() const;

  TtyNameProvider tty_name = stdout_tty_name;

 private:
  // The stages in their fixed order.
  void run_stages();
};

}  // namespace tevra_installer
