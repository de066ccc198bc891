// Installing the base system: unpacking a system archive or running
// debootstrap, with the progress of the program turned into progress of the
// current installation step.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/settings/archive.h"
#include "core/settings/progress_manager.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus)
    text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-'))
    return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The byte count of a tar totals line ("Total bytes read: 512 (512B, ...)"):
// the digits after the first colon that is followed by optional blanks and a
// digit. tar's own messages ("tar: ...") never count.
std::optional<std::int64_t> tar_bytes(std::string_view line) {
  if (line.starts_with("tar:"))
    return std::nullopt;
  for (size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    size_t pos = colon + 1;
    while (pos < line.size() && is_pattern_space(line[pos]))
      ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
      ++end;
    if (end == pos)
      continue;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + end, value);
    if (ec != std::errc())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool known(const std::optional<std::int64_t>& size) {
  return size && *size != 0;
}

// True when an executable of that name is in one of PATH's folders.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = std::min(rest.find(':'), rest.size());
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
      return true;
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return false;
}

// tar's words for how the archive is decompressed, the last one taking the
// archive. pigz
// decompresses in a thread of its own besides reading and writing, which
// makes unpacking a third faster than gzip; gzip serves where pigz is missing.
std::vector<std::string> decompression_words() {
  if (on_path("pigz"))
    return {"--use-compress-program=pigz", "-pxvf"};
  return {"-pxvzf"};
}

}  // namespace

void extract_archive(const Archive& archive, const std::string& target,
                     const std::string& untar_log) {
  const std::string& file = archive.path;
  // Without this check tar would start, fail, and leave the reason to its
  // own output.
  std::error_code ec;
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
    throw FileNotFoundError(file);
  }

  std::optional<std::int64_t> total = archive.size;
  if (!known(total))
    total = read_archive_size(file);
  if (!known(total))
    total = calculate_archive_size(file);

  // tar reads the decompressed stream from a pipe one record at a time: its
  // default record of 10 KiB costs a read, and a wake-up of the decompressor,
  // every 10 KiB. Records of 128 KiB cut that to a few thousand reads for a
  // base system; checkpoints stay about 25 MB apart. The last totals line may
  // count the padding of the last record, a fraction of a percent of any
  // system archive.
  const std::vector<std::string> options{"--acls",
                                         "--xattrs",
                                         "--xattrs-include=*",
                                         "--totals",
                                         "--blocking-factor=256",
                                         "--checkpoint=200",
                                         "--checkpoint-action=totals"};
  std::vector<std::string> argv{"tar"};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto decompression = decompression_words();
  argv.insert(argv.end(), decompression.begin(), decompression.end());
  argv.insert(argv.end(), {file, "-C", target});
  // The fixed options are shown as written; only the paths need quoting.
  const std::string shown =
      fmt::format("tar {} {} {} -C {} 1>{}", join(options, " "), join(decompression, " "),
                  shell_quote(file), shell_quote(target), shell_quote(untar_log));

  Logger::log(fmt::format("Extracting {}", file));

  // tar lists the members on standard output, straight into the untar log;
  // only its totals and messages come back as lines.
  FileDescriptor log(
      ::open(untar_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!log)
    throw std::system_error(errno, std::generic_category(), untar_log);

  std::function<void(const std::string&)> report_progress;
  if (known(total)) {
    // Without a size the archive is still unpacked, only without byte progress.
    report_progress = [whole = *total, percentage = 0LL](const std::string& line) mutable {
      auto extracted_bytes = tar_bytes(line);
      if (!extracted_bytes)
        return;
      auto percentage_next =
          static_cast<long long>(ProgressManager::percentage(*extracted_bytes, whole));
      if (percentage_next != percentage) {
        percentage = percentage_next;
        ProgressManager::increment_by_percent_of_current_interval(percentage);
      }
    };
  }
  run_command(
      argv,
      {.stdout_line_callback = report_progress, .stdout_fd = log.get(), .logged_command = shown});
}

std::optional<std::int64_t> read_archive_size(const std::string& archive) {
  const std::string sizefile = archive + ".size";
  Logger::log(fmt::format("Trying to get archive size from {}", sizefile));
  try {
    auto lines = readfile(sizefile);
    if (lines.empty())
      return std::nullopt;
    return parse_integer(strip(lines.front()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> calculate_archive_size(const std::string& archive) {
  Logger::log(fmt::format("Calculating size of {}", archive));
  try {
    // pipefail: a missing or damaged archive must give no size rather than
    // the bytes zcat managed to write.
    auto result =
        run_command({"bash", "-c", "set -o pipefail; zcat -- " + shell_quote(archive) + " | wc -c"},
                    {.redirect_stderr = false});
    if (result.stdout.empty())
      return std::nullopt;
    return parse_integer(strip(result.stdout.front()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void run_debootstrap(const std::vector<std::string>& arguments,
                     const std::optional<StartSettings>& spargs) {
  std::vector<std::string> command_debootstrap{"debootstrap"};
  command_debootstrap.insert(command_debootstrap.end(), arguments.begin(), arguments.end());
  std::vector<std::string> command_debootstrap_deps{"debootstrap", "--print-debs",
                                                    "--keep-debootstrap-dir"};
  command_debootstrap_deps.insert(command_debootstrap_deps.end(), arguments.begin(),
                                  arguments.end());

  auto deps = run_command(command_debootstrap_deps, {.redirect_stderr = false});
  const size_t packages_to_install =
      deps.stdout.empty() ? 0 : split_whitespace(deps.stdout.front()).size();
  const long long expected_lines_count = 5 * static_cast<long long>(packages_to_install);

  std::function<void(const std::string&)> report_progress;
  if (expected_lines_count > 0) {
    // An empty dry run gives nothing to measure against; debootstrap then
    // runs without line progress.
    report_progress = [expected_lines_count, lines_count = 0LL,
                       percentage = 0LL](const std::string&) mutable {
      ++lines_count;
      auto percentage_next =
          static_cast<long long>(ProgressManager::percentage(lines_count, expected_lines_count));
      if (percentage <= 100 && percentage_next != percentage) {
        percentage = percentage_next;
        ProgressManager::increment_by_percent_of_current_interval(percentage);
      }
    };
  }
  run_command(command_debootstrap, {.spargs = spargs, .stdout_line_callback = report_progress});
}

}  // namespace tevra_installer
