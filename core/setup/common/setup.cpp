#include "core/setup/common/setup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/disk/config/structures.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/logs/logger.h"
#include "core/repositories/check_activity.h"
#include "core/settings/components.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/termination.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

// How the log tells of an error: a failed command with its status and line;
// anything else by its message.
std::string error_text(const std::exception& e) {
  if (const auto* failed = dynamic_cast<const CommandError*>(&e))
    return "command failed with exit status " + std::to_string(failed->code()) + ": " +
           failed->command();
  return e.what();
}

// scripts/run-installer reads the line's beginning to tell a failed
// installation from a run that ended before one began.
std::string describe(const std::exception& e) {
  return "Installation failed: " + error_text(e);
}

// The words of a command line as the log shows it, its quotes taken off.
std::vector<std::string> shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else if (quote == '"' && c == '\\' && i + 1 < line.size())
        word += line[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word)
        words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
    in_word = true;
  }
  if (in_word)
    words.push_back(std::move(word));
  return words;
}

bool is_assignment(const std::string& word) {
  const auto equals = word.find('=');
  if (equals == std::string::npos || equals == 0)
    return false;
  return std::all_of(word.begin(), word.begin() + equals,
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; }) &&
         !std::isdigit(static_cast<unsigned char>(word[0]));
}

// The program a command line runs, past what only says where and how it runs:
// variable settings, a change of root, a shell given the command with -c.
std::string program_of(std::string_view line) {
  const std::vector<std::string> words = shell_words(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_assignment(words[i]))
      continue;
    const std::string name = std::filesystem::path(words[i]).filename().string();
    if (name == "env")
      continue;
    if (name == "chroot") {
      ++i;  // the root
      continue;
    }
    if ((name == "bash" || name == "sh") && i + 2 < words.size() && words[i + 1] == "-c")
      return program_of(words[i + 2]);
    return name;
  }
  return std::string(line);
}

// The output of a failed command can be the listing of a whole archive: the
// page keeps only its end, the log keeps all of it.
constexpr std::size_t kDetailLines = 20;

// Whether the installer chose the words of the error's message: its own
// runtime errors, written in English for the catalogue or translated
// already, and the layout's configuration errors. The system's errors come
// in the C library's words, a fault of the program in none meant for a
// person.
bool worded_by_the_installer(const std::exception& error) {
  if (dynamic_cast<const std::system_error*>(&error))
    return false;
  return dynamic_cast<const std::runtime_error*>(&error) ||
         dynamic_cast<const ConfigError*>(&error);
}

// Why a run stopped, kept for translation.
DeferredText reason_of(const std::exception& error) {
  if (const auto* command = dynamic_cast<const CommandError*>(&error)) {
    const std::string program = program_of(command->command());
    if (command->code() < 0) {
      return {deferredtr("The command {program} was ended by signal {signal}"),
              {{"program", program}, {"signal", std::to_string(-command->code())}}};
    }
    return {deferredtr("The command {program} failed (exit status {status})"),
            {{"program", program}, {"status", std::to_string(command->code())}}};
  }
  if (!worded_by_the_installer(error))
    return {deferredtr("Unexpected error (its message is in the installation log)")};
  return deferred_message(error);
}

// The disks the chosen layout writes: those it changes, the one that takes
// the boot loader, and those holding a file system of the installed system.
std::vector<std::string> disks_to_write() {
  if (!SettingsManager::disk_layout || !SettingsManager::disk_layout->current_system_state())
    return {};
  std::vector<std::string> disks;
  for (const auto& device :
       SettingsManager::disk_layout->current_system_state()->devices_states()) {
    const auto partitions = device->partitions_states();
    const bool installed_into =
        std::any_of(partitions.begin(), partitions.end(), [](const PartitionStatePtr& partition) {
          const auto& mountpoint = partition->mountpoint();
          return mountpoint && !mountpoint->is_swap();
        });
    if (device->has_changes() || device->bootable() || installed_into)
      disks.push_back(device->path());
  }
  return disks;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words)
    text += (text.empty() ? "" : ", ") + word;
  return text;
}

}  // namespace

void record_failure(InstallationStatus& status, const std::exception& error) {
  status.failed_step = ProgressManager::description();
  status.failure = translate(reason_of(error));
  status.failure_details.clear();
  if (const auto* command = dynamic_cast<const CommandError*>(&error)) {
    status.failure_details.push_back(command->command());
    const auto& output = command->output();
    const std::size_t first = output.size() > kDetailLines ? output.size() - kDetailLines : 0;
    status.failure_details.insert(status.failure_details.end(), output.begin() + first,
                                  output.end());
  } else if (!worded_by_the_installer(error)) {
    status.failure_details.push_back(error.what());
  }
}

DeferredText termination_notice(const InstallationStatus& status) {
  const std::string signal = signal_name(status.ending_signal);
  if (status.written_disks.empty())
    return {deferredtr("The installer ends on {signal}; no disk was written."),
            {{"signal", signal}}};
  if (status.written_disks.size() == 1) {
    return {deferredtr("The installer ends on {signal}; disk {disks} was left partly written."),
            {{"signal", signal}, {"disks", status.written_disks.front()}}};
  }
  return {deferredtr("The installer ends on {signal}; disks {disks} were left partly written."),
          {{"signal", signal}, {"disks", joined(status.written_disks)}}};
}

std::vector<std::string> failure_summary(const InstallationStatus& status) {
  std::vector<std::string> lines{translate("Installation completed with error.")};
  if (!status.failed_step.empty())
    lines.push_back(translate_format("Failed step: {step}", fmt::arg("step", status.failed_step)));
  if (!status.failure.empty())
    lines.push_back(translate_format("Reason: {reason}", fmt::arg("reason", status.failure)));
  return lines;
}

std::string finish_hint(const InstallationStatus& status) {
  if (Utils::is_test_environment())
    return translate("Press Finish to close the installer.");
  if (!status.error && SettingsManager::disk && SettingsManager::disk->reboot_after_install)
    return translate("The computer is restarting.");
  return translate("After pressing Finish, the computer will restart.");
}

Setup::Setup()
    : Setup(make_steps<DiskInstall, TasksInstall, SecurityInstall, DateTimeInstall, TimezoneInstall,
                       HostnameInstall, LayoutInstall, LocaleInstall, UserInstall>()) {}

Setup::Setup(Steps steps)
    : chroot(SettingsManager::disk->target_path),
      disk(std::move(steps.disk)),
      tasks(std::move(steps.tasks)),
      security(std::move(steps.security)),
      datetime(std::move(steps.datetime)),
      timezone(std::move(steps.timezone)),
      hostname(std::move(steps.hostname)),
      layout(std::move(steps.layout)),
      locale(std::move(steps.locale)),
      user(std::move(steps.user)) {}

Setup::~Setup() = default;

void Setup::run_and_report(const std::function<void()>& stages) {
  // Declared first, so that it raises a recorded signal again only once the
  // failure has been logged and reported.
  TerminationGuard termination;
  // The target folder stays locked until the cleanup of a failed run is
  // done; another installation may use it once the run has ended.
  const auto release_target = [this] {
    if (disk)
      disk->release_target();
  };
  try {
    stages();
    release_target();
    ProgressManager::finished(status.success());
    // scripts/run-installer reads this line to tell an installation from a
    // run that ended without one.
    Logger::log("Installation completed successfully");
  } catch (const std::exception& e) {
    release_target();
    Logger::log(describe(e));
    record_failure(status, e);
    status.ending_signal = TerminationGuard::requested_signal();
    if (status.ending_signal)
      Logger::log(filled(termination_notice(status)));
    ProgressManager::finished(status.fail());
  } catch (...) {
    release_target();
    Logger::log("Installation failed: unknown error");
    ProgressManager::finished(status.fail());
  }
}

void Setup::undo_mounts() {
  // Also after the installer was asked to end: the commands that unmount
  // must still run.
  CleanupScope cleanup;
  safe_exec([this] { disk->unmount_all(); });
}

std::array<InstallStep*, 9> Setup::all_steps() const {
  return {disk.get(),     tasks.get(),  security.get(), datetime.get(), timezone.get(),
          hostname.get(), layout.get(), locale.get(),   user.get()};
}

bool Setup::reads_package_sources() const {
  const auto all = all_steps();
  return std::any_of(all.begin(), all.end(),
                     [](const InstallStep* step) { return step->reads_package_sources(); });
}

namespace {

// The last check of the repositories that passed, and what it read.
struct PassedCheck {
  std::string read;
  DiskInstall::CheckedRepositories checked;
  std::chrono::steady_clock::time_point when;
};
std::mutex passed_check_mutex;
std::optional<PassedCheck> passed_check;

}  // namespace

void Setup::check_repositories() const {
  const bool sources_read = reads_package_sources();
  const std::string read = disk->repositories_read(sources_read);
  {
    const std::lock_guard lock(passed_check_mutex);
    if (passed_check && passed_check->read == read &&
        std::chrono::steady_clock::now() - passed_check->when < checked_repositories_kept) {
      disk->take_checked_repositories(passed_check->checked);
      return;
    }
  }
  disk->check_repositories(sources_read);
  const std::lock_guard lock(passed_check_mutex);
  passed_check = PassedCheck{read, disk->checked_repositories(), std::chrono::steady_clock::now()};
}

void Setup::forget_checked_repositories() {
  const std::lock_guard lock(passed_check_mutex);
  passed_check.reset();
}

void Setup::check_settings() {
  try {
    for (InstallStep* step : all_steps())
      step->check_settings();
    // The slowest check comes last, once every setting is known to pass; the
    // page shows what it fetches, where it runs again.
    const ActivityWatch shown([](const std::string& line) {
      ProgressManager::report(ProgressManager::value(), translate(checking_stage()) + ": " + line);
    });
    check_repositories();
  } catch (const TerminationRequested&) {
    // Asked to end while a check waited: no setting was refused.
    throw;
  } catch (const std::exception& e) {
    if (!worded_by_the_installer(e))
      throw;
    throw TranslatableError({deferredtr("Refused before any disk was written: {reason}"),
                             {},
                             {{"reason", reason_of(e)}}});
  }
}

std::string Setup::checking_stage() {
  return deferredtr("Checking the settings before the disks");
}

void Setup::run_checks_before_disks() {
  disk->check_supported();
  check_settings();
  status.written_disks = disks_to_write();
}

void Setup::setup() {
  std::string stage;
  const auto enter = [&](int value, int next, const std::string& text) {
    if (!stage.empty())
      status.successful_steps.push_back(stage);
    stage = text;
    ProgressManager::change_progress(value, next, translate(text));
  };
  run_and_report([&] {
    try {
      // Nothing to show on the bar before the disks.
      enter(0, 0, checking_stage());
      run_checks_before_disks();
      enter(0, 1, "Disk partitioning");
      disk->create_partitions();
      disk->mount_partitions();
      enter(1, 30, "Base system installation");
      disk->debootstrap();
      enter(30, 31, "Creating environment");
      disk->make_chroot();
      tasks->install_default_answers();
      enter(31, 32, "Bootloader installation");
      disk->setup_bootloader();
      disk->install_fstab();
      enter(32, 33, "Setting date and time");
      datetime->install();
      enter(33, 34, "Setting timezone");
      timezone->install();
      enter(34, 35, "Setting hostname");
      hostname->install();
      enter(35, 36, "Setting keyboard layout");
      layout->install();
      enter(36, 37, "Setting system locale");
      locale->install();
      enter(37, 98, "Installing packages");
      tasks->install();
      enter(98, 99, "Creating users");
      user->install();
      enter(99, 100, "Finalizing installation");
      disk->run_postinstall();
      security->install();
      disk->finalize();
      status.successful_steps.push_back(stage);
    } catch (const std::exception& e) {
      status.failed_steps.push_back(stage + ": " + error_text(e));
      undo_mounts();
      throw;
    } catch (...) {
      status.failed_steps.push_back(stage + ": unknown error");
      undo_mounts();
      throw;
    }
  });
}

}  // namespace tevra_installer
