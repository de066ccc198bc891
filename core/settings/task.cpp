#include "core/settings/task.h"

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// A program that cannot be started, as a shell reports it with status 126 or
// 127; other errors of starting a child are not the task's business.
bool is_start_failure(const std::system_error& e) {
  const auto code = e.code();
  return code == std::errc::no_such_file_or_directory || code == std::errc::permission_denied ||
         code == std::errc::not_a_directory || code == std::errc::executable_format_error;
}

// The task's package names, or none when the task tool fails. The output is
// taken as raw bytes (an anonymous file as standard output) so that names that
// are not UTF-8 are refused rather than quietly escaped.
std::optional<std::string> task_packages_output(const std::string& task) {
  FileDescriptor out(::memfd_create("tasksel-output", MFD_CLOEXEC));
  if (!out)
    throw std::system_error(errno, std::generic_category(), "memfd_create");
  try {
    auto result = run_command({"tasksel", "--task-packages", task}, {.redirect_stderr = false,
                                                                     .enable_logging = false,
                                                                     .expect_success = false,
                                                                     .stdout_fd = out.get()});
    if (result.is_fail())
      return std::nullopt;
  } catch (const std::system_error& e) {
    if (is_start_failure(e))
      return std::nullopt;
    throw;
  }
  if (::lseek(out.get(), 0, SEEK_SET) != 0)
    throw std::system_error(errno, std::generic_category(), "lseek");
  return read_all(out.get(), "tasksel output");
}

}  // namespace

Task::Task(ComponentId ident, std::string name, std::string desc, bool enabled, bool selected,
           bool visible, std::vector<ComponentId> dependencies)
    : Component(std::move(ident), std::move(name), desc, desc, enabled, selected, visible,
                std::move(dependencies)) {}

std::unique_ptr<Component> Task::clone() const {
  return std::make_unique<Task>(*this);
}

bool Task::is_installed(const std::set<std::string>& installedpkgs) const {
  if (!is_task_name(ident.value())) {
    Logger::log(fmt::format("Not a task name: {:?}", ident.value()));
    return false;
  }
  auto output = task_packages_output(ident.value());
  if (!output)
    return false;
  std::set<std::string> task_packages;
  for (auto& name : split_whitespace(*output)) {
    if (!is_valid_utf8(name))
      throw TaskOutputError("The task tool listed a package name of task " + ident.value() +
                            " that is not UTF-8: " + decode_utf8_escaped(name));
    task_packages.insert(std::move(name));
  }
  if (task_packages.empty())
    return true;
  std::size_t installed = 0;
  for (const auto& name : task_packages)
    installed += installedpkgs.contains(name) ? 1 : 0;
  const double percentage = static_cast<double>(installed) / task_packages.size() * 100;
  return percentage > 70;
}

}  // namespace tevra_installer
