#include "core/settings/tasks.h"

#include <utility>

#include <fmt/format.h>

#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

// Add-on tasks that a pair of chosen tasks calls for.
struct AddOn {
  const char* task;
  const char* with;
  const char* add_on;
};
constexpr AddOn add_ons[] = {
    {"zud-client", "Qim", "qim-zud-client"},
    {"zud-server", "Qim", "qim-zud-server"},
};

}  // namespace

TasksSetting::TasksSetting(TaskList tasks, bool repo_available,
                           std::optional<std::set<std::string>> installedpkgs)
    : tasks(std::move(tasks)),
      installedpkgs(std::move(installedpkgs).value_or(std::set<std::string>{})) {
  if (!repo_available)
    error_ = deferredtr("Repository unavailable");
}

ComponentList TasksSetting::components() const {
  return {tasks.begin(), tasks.end()};
}

void TasksSetting::set_components(const ComponentList& components) {
  tasks = downcast_components<Task>(components);
}

void TasksSetting::load_components() {
  for (const auto& task : tasks)
    set_task_installation_status(*task);
  loaded_ = true;
}

void TasksSetting::set_task_installation_status(Task& task) const {
  if (task.is_installed(installedpkgs)) {
    task.enabled = false;
    task.selected = true;
  } else {
    task.selected = false;
  }
}

std::vector<std::string> TasksSetting::selected_tasks() const {
  std::set<std::string> chosen;
  for (const auto& task : tasks) {
    if (task->selected)
      chosen.insert(task->tasksel_name());
  }
  std::set<std::string> result = chosen;
  for (const auto& rule : add_ons) {
    if (chosen.contains(rule.task) && chosen.contains(rule.with))
      result.insert(rule.add_on);
  }
  return {result.begin(), result.end()};
}

void TasksSetting::log_selected() const {
  std::vector<std::string> names;
  for (const auto& task : tasks) {
    if (task->selected)
      names.push_back(task->to_string());
  }
  Logger::log(fmt::format("Selected tasks are \"{}\"", join(names, ", ")));
}

}  // namespace tevra_installer
