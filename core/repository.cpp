// Queries of the package repository, of tasks and of security features.
#include <cxxabi.h>
#include <stdlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// Where the error arose, its kind and its message.
std::string error_report(const std::string& stage) {
  try {
    throw;
  } catch (const CommandError& e) {
    return fmt::format("{}: {} (exit code {})", stage, type_name(typeid(e)), e.code());
  } catch (const std::exception& e) {
    return fmt::format("{}: {}: {}", stage, type_name(typeid(e)), e.what());
  } catch (...) {
    return fmt::format("{}: unknown error", stage);
  }
}

}  // namespace

void check_media_change(const std::string& line) {
  if (line.find("media-change:") != std::string::npos)
    throw std::runtime_error("Disk requested");
}

bool has_valid_repository() {
  Logger::log("Checking repository availability");
  std::string stage = "preparing the check";
  try {
    // The system the installer configures: its own root on a real machine.
    const std::filesystem::path root = Utils::system_root();
    Chroot chroot(root.string());
    stage = "apt-get update";
    chroot.apt_get({"update"});
    stage = "apt-get check";
    chroot.apt_get({"check"});

    stage = "creating the download folder";
    TemporaryFolder tmpdir(root == "/" ? std::filesystem::temp_directory_path() : root / "tmp");
    stage = "test download";
    const std::string inside = "/" + tmpdir.path().lexically_relative(root).string();
    const std::string command = fmt::format("cd {} && {} -o APT::Status-FD=2 download tasksel",
                                            shell_quote(inside), shell_join(Chroot::APT_ARGS));
    chroot.run_command(command, {.stdout_line_callback = check_media_change});
    stage = "removing the download folder";
    tmpdir.remove();
    return true;
  } catch (...) {
    Logger::log("Repository unavailable:");
    Logger::log(error_report(stage));
    return false;
  }
}

bool is_task_name(std::string_view name) {
  const auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return !name.empty() && alphanumeric(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) {
           return alphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_';
         });
}

bool is_task_installed(const std::string& task) {
  if (!is_task_name(task)) {
    Logger::log(fmt::format("Not a task name: {:?}", task));
    return false;
  }
  // tasksel and dpkg-query run as two programs, without a shell: a task that
  // tasksel cannot list is not installed, and dpkg-query never runs without
  // names (it would report on the whole package database).
  std::optional<CommandResult> listing;
  try {
    listing = run_command({"tasksel", "--task-packages", task},
                          {.redirect_stderr = false, .expect_success = false});
  } catch (const std::system_error& e) {
    // A system without tasksel has no task installed, as when tasksel fails.
    Logger::log(fmt::format("tasksel could not be started: {}", e.what()));
    return false;
  }
  if (listing->is_fail())
    return false;

  std::vector<std::string> argv{"dpkg-query", "--show", "--showformat=${db:Status-Status}\\n"};
  for (const auto& line : listing->stdout) {
    if (line.find("baytrail-install") != std::string::npos ||
        line.find("qim-all-main") != std::string::npos) {
      continue;
    }
    for (auto& package : split_whitespace(line))
      argv.push_back(std::move(package));
  }
  if (argv.size() == 3)
    return true;
  // The names end dpkg-query's options: none of them is read as one.
  argv.insert(argv.begin() + 3, "--");

  // Standard error is merged: dpkg-query's complaint about a package it does
  // not know is a line that is not "installed".
  auto statuses = run_command(argv, {.expect_success = false});
  for (const auto& line : statuses.stdout) {
    if (!line.starts_with("installed"))
      return false;
  }
  return true;
}

bool is_security_feature_enabled(const std::string& feature) {
  try {
    return run_command({feature, "status"}, {.expect_success = false}).is_success();
  } catch (const std::system_error& e) {
    // A tool that is missing or cannot be executed is not active, as when a
    // shell reports it.
    const auto code = e.code();
    if (code == std::errc::no_such_file_or_directory || code == std::errc::permission_denied ||
        code == std::errc::not_a_directory || code == std::errc::executable_format_error) {
      Logger::log(e.what());
      return false;
    }
    throw;
  }
}

}  // namespace tevra_installer
