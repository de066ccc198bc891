#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/settings/components.h"
#include "core/settings/task.h"

namespace tevra_installer {

// The OS components as tasks of the task tool, any number of them chosen.
// Tasks already installed on the running system are locked as chosen.
class TasksSetting : public ComponentsSetting {
 public:
  // A repository that is not available is kept as the setting's error.
  explicit TasksSetting(TaskList tasks, bool repo_available = true,
                        std::optional<std::set<std::string>> installedpkgs = std::nullopt);

  // The tasks themselves, not copies.
  ComponentList components() const override;
  // Every component must be a Task (std::runtime_error otherwise). The new
  // tasks are not checked against the running system.
  void set_components(const ComponentList& components) override;
  bool exclusive_components() const override { return false; }
  // Asks the task tool about every task in turn (one child process each); an
  // error of a task's check leaves the setting not loaded and is passed on.
  void load_components() override;
  bool is_components_loaded() const override { return loaded_; }
  // An installed task becomes chosen and locked; one that is not installed
  // is unchosen and keeps its `enabled`.
  void set_task_installation_status(Task& task) const;
  // The stored error, untranslated ("Repository unavailable"), or "".
  std::string error() const override { return error_.value_or(""); }
  bool is_valid() const override { return error().empty(); }
  // The task tool's names of the chosen tasks and the add-on tasks they call
  // for, each once, sorted.
  std::vector<std::string> selected_tasks() const;
  // "Selected tasks are "<idents joined by ", ">"", without the add-ons.
  void log_selected() const override;

  TaskList tasks;
  // Packages installed on the running system.
  std::set<std::string> installedpkgs;

 private:
  std::optional<std::string> error_;
  // Read by the screen thread once the loader thread has finished.
  std::atomic<bool> loaded_ = false;
};

}  // namespace tevra_installer
