#include "core/setup/oem/setup.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logs/logger.h"
#include "core/oem_mode_state.h"
#include "core/setup/oem/hostname.h"
#include "core/setup/oem/user.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

SetupOEM::SetupOEM()
    : Setup(make_steps<DiskInstall, TasksInstall, SecurityInstall, DateTimeInstall, TimezoneInstall,
                       HostnameInstallOEM, LayoutInstall, LocaleInstall, UserInstallOEM>()) {
  chroot = Chroot(Utils::system_root().string());
  for (InstallStep* step : std::initializer_list<InstallStep*>{
           disk.get(), tasks.get(), security.get(), datetime.get(), timezone.get(), hostname.get(),
           layout.get(), locale.get(), user.get()})
    step->chroot = chroot;
}

void SetupOEM::setup() {
  struct Stage {
    std::string text;
    std::function<void()> run;
  };
  const std::vector<Stage> stages{
      {deferredtr("Setting date and time"), [this] { datetime->install(); }},
      {deferredtr("Setting timezone"), [this] { timezone->install(); }},
      {deferredtr("Setting hostname"), [this] { hostname->install(); }},
      {deferredtr("Setting keyboard layout"), [this] { layout->install(); }},
      {deferredtr("Setting system locale"), [this] { locale->install(); }},
      {deferredtr("Installing packages"), [this] { tasks->install(); }},
      {deferredtr("Creating users"), [this] { user->install(); }},
      {deferredtr("Finalizing installation"), [this] { security->install(); }},
      {deferredtr("Switching OEM mode off"), [this] { OemModeState(chroot.chroot()).disable(); }},
  };
  run_and_report([&] {
    // Tests run the setup only on a system root of their own: here the
    // running system is this machine.
    if (Utils::is_test_environment() && chroot.chroot() == "/")
      throw std::logic_error("The test environment configures only TEVRA_INSTALLER_SYSTEM_ROOT");
    const int count = static_cast<int>(stages.size());
    for (int i = 0; i < count; ++i) {
      const Stage& stage = stages[i];
      ProgressManager::change_progress(i * 100 / count, (i + 1) * 100 / count,
                                       translate(stage.text));
      try {
        stage.run();
      } catch (const std::exception& e) {
        status.failed_steps.push_back(stage.text + ": " + e.what());
        throw;
      }
      status.successful_steps.push_back(stage.text);
    }
  });
}

}  // namespace tevra_installer
