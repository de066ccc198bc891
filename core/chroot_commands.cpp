// Commands run inside a target system through chroot and bash.
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/package.h"
#include "core/settings/progress_manager.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The percentage of an apt-get progress line, "<text>: [ 42%]" with at least
// one blank after the colon, optional blanks inside the bracket and nothing
// after it.
std::optional<long long> apt_progress(std::string_view line) {
  if (line.size() < 2 || line.substr(line.size() - 2) != "%]")
    return std::nullopt;
  size_t end = line.size() - 2;
  size_t pos = end;
  while (pos > 0 && is_digit(line[pos - 1]))
    --pos;
  if (pos == end)
    return std::nullopt;
  const size_t digits = pos;
  while (pos > 0 && is_pattern_space(line[pos - 1]))
    --pos;
  if (pos == 0 || line[pos - 1] != '[')
    return std::nullopt;
  --pos;
  const size_t blanks_end = pos;
  while (pos > 0 && is_pattern_space(line[pos - 1]))
    --pos;
  if (pos == blanks_end || pos == 0 || line[pos - 1] != ':')
    return std::nullopt;
  long long value = 0;
  auto [ptr, ec] = std::from_chars(line.data() + digits, line.data() + end, value);
  if (ec != std::errc() || ptr != line.data() + end)
    return std::nullopt;
  return value;
}

std::vector<std::string> apt_words(std::vector<std::string> arguments, bool report_progress,
                                   const char* subcommand) {
  for (const auto& package : arguments) {
    if (!is_package_name(package))
      throw std::invalid_argument(fmt::format("not a package name: {}", package));
  }
  std::vector<std::string> words;
  if (report_progress)
    words.emplace_back("--show-progress");
  words.emplace_back(subcommand);
  for (auto& a : arguments)
    words.push_back(std::move(a));
  return words;
}

}  // namespace

CommandResult Chroot::run_command(const std::string& command,
                                  const ChrootRunOptions& options) const {
  // chroot would read a relative root starting with "-" as an option.
  const std::string root = chroot_.starts_with('-') ? "./" + chroot_ : chroot_;
  RunOptions run{
      .spargs = target_start(options.spargs),
      .stdin = options.stdin,
      .redirect_stderr = options.redirect_stderr,
      .enable_logging = true,
      .expect_success = options.expect_success,
      .stdout_line_callback = options.stdout_line_callback,
      .logged_command = "chroot " + shell_quote(root) + " /bin/bash -c " + single_quote(command)};
  return tevra_installer::run_command(
      std::vector<std::string>{"chroot", root, "/bin/bash", "-c", command}, run);
}

void Chroot::apt_get(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& confopts,
                     const std::optional<StartSettings>& spargs) const {
  std::vector<std::string> words = APT_ARGS;
  const auto& options = confopts.empty() ? APT_CONF_OPTS : confopts;
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), arguments.begin(), arguments.end());

  auto report_progress = [](const std::string& line) {
    if (auto percent = apt_progress(line)) {
      ProgressManager::increment_by_percent_of_current_interval(*percent);
    }
  };
  run_command(shell_join(words), {.spargs = spargs, .stdout_line_callback = report_progress});
}

void Chroot::apt_get_update() const {
  apt_get({"update"});
}

void Chroot::apt_get_dist_upgrade(bool report_progress) const {
  apt_get(apt_words({}, report_progress, "dist-upgrade"));
}

void Chroot::apt_get_install(const std::vector<std::string>& packages, bool report_progress) const {
  apt_get(apt_words(packages, report_progress, "install"));
}

void Chroot::apt_get_purge(const std::vector<std::string>& packages, bool report_progress) const {
  apt_get(apt_words(packages, report_progress, "purge"));
}

bool Chroot::is_installed(const std::string& package) const {
  // dpkg-query takes a name with glob characters as a pattern, and a name
  // starting with "-" as an option; only a package name answers for one
  // package.
  if (!is_package_name(package))
    return false;
  auto result = run_command("dpkg-query -W -f='${db:Status-Status}\\n' " + shell_quote(package),
                            {.redirect_stderr = false, .expect_success = false});
  if (result.is_fail())
    return false;
  // A package installed for several architectures gives one line each.
  for (const auto& line : result.stdout) {
    if (line == "installed")
      return true;
  }
  return false;
}

void Chroot::set_selections(const std::vector<std::string>& answers) const {
  run_command("debconf-set-selections", {.stdin = join(answers, "\n") + "\n"});
}

std::vector<std::string> Chroot::get_packages_from_tasks(
    const std::vector<std::string>& tasks) const {
  // tasksel would read a name starting with "-" as an option.
  for (const auto& task : tasks) {
    if (!is_task_name(task))
      throw std::invalid_argument(fmt::format("not a task name: {}", task));
  }
  if (tasks.empty())
    return {};
  std::string command = "tasksel";
  for (const auto& task : tasks)
    command += " --task-packages " + shell_quote(task);
  return run_command(command, {.redirect_stderr = false}).stdout;
}

}  // namespace tevra_installer
