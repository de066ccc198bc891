#include "core/setup/common/tasks.h"

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/components.h"
#include "core/settings/manager.h"
#include "core/settings/tasks.h"
#include "core/setup/common/disk.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// An installation from an archive finds its components in the archive.
std::vector<std::string> chosen_tasks() {
  auto* tasks = dynamic_cast<TasksSetting*>(SettingsManager::components.get().get());
  return tasks ? tasks->selected_tasks() : std::vector<std::string>{};
}

}  // namespace

void TasksInstall::check_settings() {
  for (const auto& task : chosen_tasks()) {
    if (!is_task_name(task))
      throw TranslatableError({deferredtr("Not a task name: {task}"), {{"task", task}}});
  }
}

bool TasksInstall::reads_package_sources() const {
  return !chosen_tasks().empty();
}

void TasksInstall::install_default_answers() {
  // Every setting is written into its file by its own step and apt-get runs
  // without questions, so no package needs an answer beforehand.
  Logger::log("Packages are configured without questions");
}

void TasksInstall::install() {
  std::vector<std::string> packages;
  // A base system normally brings its kernel; one without gets it here.
  const std::string kernel = DiskInstall::kernel_package();
  if (!chroot.is_installed(kernel))
    packages.push_back(kernel);

  const std::vector<std::string> selected = chosen_tasks();
  if (!selected.empty()) {
    Logger::log("Installing the tasks " + join(selected, ", "));
    // The task tool needs the package lists to name the packages.
    install_packages({"tasksel"});
    for (auto& package : chroot.get_packages_from_tasks(selected)) {
      while (!package.empty() && (package.back() == '\n' || package.back() == '\r'))
        package.pop_back();
      if (!package.empty())
        packages.push_back(package);
    }
  }
  install_packages(packages);
}

}  // namespace tevra_installer
