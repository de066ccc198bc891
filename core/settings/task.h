#pragma once

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/component.h"

namespace tevra_installer {

// The task tool printed package names that are not valid UTF-8.
class TaskOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A task of the Debian task tool `tasksel`: a named group of packages. Its
// identifier is the name the task tool knows it by.
class Task : public Component {
 public:
  // The description also serves as the full description.
  Task(ComponentId ident, std::string name, std::string desc, bool enabled, bool selected,
       bool visible, std::vector<ComponentId> dependencies);

  std::unique_ptr<Component> clone() const override;

  // The task tool's name of the task: its identifier.
  const std::string& tasksel_name() const { return ident.value(); }

  // Asks the task tool for the task's packages ("tasksel --task-packages
  // <ident>") on the running system, every call afresh. Installed means more
  // than 70 per cent of them are among installedpkgs; a task without packages
  // counts as installed, a tool that fails or is missing as not installed, and
  // so does an ident that is no plain task name (is_task_name), which never
  // reaches the tool.
  // Throws TaskOutputError for output that is not valid UTF-8.
  bool is_installed(const std::set<std::string>& installedpkgs) const;
};

using TaskPtr = std::shared_ptr<Task>;
using TaskList = std::vector<TaskPtr>;

}  // namespace tevra_installer
