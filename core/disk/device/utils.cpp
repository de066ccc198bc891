#include "core/disk/device/utils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// What a file system's label may hold, as its programs enforce it; checked
// here so that a bad label is refused before anything touches the disk.
struct LabelRule {
  std::size_t max_bytes;
  bool (*allowed)(std::string_view label);
};

bool any_text(std::string_view) {
  return true;
}

bool fat_text(std::string_view label) {
  constexpr std::string_view forbidden = "*?.,;:/\\|+=<>[]\"";
  if (label.front() == ' ')
    return false;
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    // Labels are stored in a DOS code page; only ASCII is the same in all.
    if (byte < 0x20 || byte > 0x7e || forbidden.find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// xfs_admin hands its label to another program through the shell's eval, so
// only characters that no shell reads specially may reach it.
bool xfs_text(std::string_view label) {
  if (label.front() == '-')
    return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

std::optional<LabelRule> label_rule(Filesystem filesystem) {
  switch (filesystem) {
    case Filesystem::Ext2:
    case Filesystem::Ext3:
    case Filesystem::Ext4:
    case Filesystem::Jfs:
      return LabelRule{16, any_text};
    // The swap header has 16 bytes for the label, but mkswap keeps the last
    // one for a terminating zero and cuts a longer label without failing.
    case Filesystem::Swap:
      return LabelRule{15, any_text};
    case Filesystem::Fat16:
    case Filesystem::Fat32:
      return LabelRule{11, fat_text};
    case Filesystem::Xfs:
      return LabelRule{12, xfs_text};
    case Filesystem::Btrfs:
      return LabelRule{255, any_text};
    case Filesystem::Unknown:
      break;
  }
  return std::nullopt;
}

std::string filesystem_name(Filesystem filesystem) {
  return std::string(string(filesystem));
}

void check_arguments(const std::string& path, Filesystem filesystem,
                     const std::optional<std::string>& label) {
  // A path that is not absolute could be read as an option by the programs.
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument(
        translate_format("Invalid device path \"{path}\"", fmt::arg("path", path)));
  }
  PartitionUtils::check_filesystem(filesystem, label);
}

std::optional<std::string> effective_label(const std::optional<std::string>& label) {
  if (!label || label->empty())
    return std::nullopt;
  return label;
}

// The program's full path: PATH first, then the system folders, since the
// file-system programs live in sbin folders that a user's PATH may lack.
std::string find_program(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    dirs.emplace_back(dir);
  }
  for (const auto& dir : dirs) {
    if (dir.empty())
      continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
  }
  throw TranslatableError(
      {deferredtr("The program {program} is not installed"), {{"program", name}}});
}

std::vector<std::string> format_command(const std::string& path, Filesystem filesystem,
                                        const std::optional<std::string>& label) {
  std::vector<std::string> argv;
  const auto with_label = [&](std::string option) {
    if (label) {
      argv.push_back(std::move(option));
      argv.push_back(*label);
    }
  };
  switch (filesystem) {
    case Filesystem::Ext2:
    case Filesystem::Ext3:
    case Filesystem::Ext4:
      argv = {"mkfs." + filesystem_name(filesystem), "-F"};
      with_label("-L");
      break;
    case Filesystem::Fat16:
    case Filesystem::Fat32:
      argv = {"mkfs.fat", "-F", filesystem == Filesystem::Fat16 ? "16" : "32"};
      with_label("-n");
      break;
    case Filesystem::Swap:
      argv = {"mkswap", "-f"};
      with_label("-L");
      break;
    case Filesystem::Xfs:
      argv = {"mkfs.xfs", "-f"};
      with_label("-L");
      break;
    case Filesystem::Btrfs:
      argv = {"mkfs.btrfs", "-f"};
      with_label("-L");
      break;
    case Filesystem::Jfs:
      argv = {"mkfs.jfs", "-q"};
      with_label("-L");
      break;
    case Filesystem::Unknown:
      break;
  }
  argv.push_back(path);
  return argv;
}

// The label is an option value or follows "--", so a label that begins with
// a dash is never read as an option.
std::vector<std::string> label_command(const std::string& path, Filesystem filesystem,
                                       const std::optional<std::string>& label) {
  const std::string text = label.value_or("");
  switch (filesystem) {
    case Filesystem::Ext2:
    case Filesystem::Ext3:
    case Filesystem::Ext4:
      return {"tune2fs", "-L", text, path};
    case Filesystem::Fat16:
    case Filesystem::Fat32:
      if (!label)
        return {"fatlabel", "--reset", "--", path};
      return {"fatlabel", "--", path, text};
    case Filesystem::Swap:
      return {"swaplabel", "-L", text, path};
    case Filesystem::Xfs:
      return {"xfs_admin", "-L", label ? text : "--", path};
    case Filesystem::Btrfs:
      return {"btrfs", "filesystem", "label", "--", path, text};
    case Filesystem::Jfs:
      return {"jfs_tune", "-L", text, path};
    case Filesystem::Unknown:
      break;
  }
  return {};
}

void require_device_node(const std::string& path) {
  if (!PartitionUtils::wait_for_device_node(path)) {
    throw TranslatableError({deferredtr("Device {path} not found"), {{"path", path}}});
  }
}

// A failed program names the device it was run on and, in the words the
// log keeps, why it failed.
void run_naming_device(const std::vector<std::string>& argv, const std::string& device) {
  try {
    run_command(argv);
  } catch (const CommandError& failure) {
    throw CommandError(failure, device + ": " + describe_failure(failure));
  }
}

bool udev_daemon_running() {
  return ::access("/run/udev/control", F_OK) == 0;
}

}  // namespace

std::optional<DeferredText> PartitionUtils::label_refusal(Filesystem filesystem,
                                                          const std::optional<std::string>& label) {
  if (!label || label->empty())
    return std::nullopt;
  const auto rule = label_rule(filesystem);
  if (!rule)
    return std::nullopt;
  if (label->size() > rule->max_bytes) {
    return DeferredText{
        deferredtr("The label \"{label}\" is too long for {filesystem}: at most {limit} bytes"),
        {{"label", *label},
         {"filesystem", filesystem_name(filesystem)},
         {"limit", std::to_string(rule->max_bytes)}}};
  }
  if (has_control_character(*label) || !rule->allowed(*label)) {
    return DeferredText{
        deferredtr("The label \"{label}\" contains characters that {filesystem} labels cannot "
                   "hold"),
        {{"label", decode_utf8_escaped(*label)}, {"filesystem", filesystem_name(filesystem)}}};
  }
  return std::nullopt;
}

std::optional<DeferredText> PartitionUtils::filesystem_refusal(
    Filesystem filesystem, const std::optional<std::string>& label) {
  if (!label_rule(filesystem)) {
    return DeferredText{deferredtr("The file system {filesystem} is not supported"),
                        {{"filesystem", filesystem_name(filesystem)}}};
  }
  return label_refusal(filesystem, label);
}

void PartitionUtils::check_label(Filesystem filesystem, const std::optional<std::string>& label) {
  if (const auto refusal = label_refusal(filesystem, label))
    throw std::invalid_argument(translate(*refusal));
}

void PartitionUtils::check_filesystem(Filesystem filesystem,
                                      const std::optional<std::string>& label) {
  if (const auto refusal = filesystem_refusal(filesystem, label))
    throw std::invalid_argument(translate(*refusal));
}

void PartitionUtils::format(const std::string& path, Filesystem filesystem,
                            const std::optional<std::string>& label) {
  check_arguments(path, filesystem, label);
  auto mkfs = format_command(path, filesystem, effective_label(label));
  mkfs.front() = find_program(mkfs.front());

  require_device_node(path);
  // Signatures of an earlier file system that the new one does not overwrite
  // would make later probes ambiguous. mkswap erases every one it finds
  // itself, through the same libblkid probe.
  if (filesystem != Filesystem::Swap)
    detail::wipe_signatures(path);
  run_naming_device(mkfs, path);
}

void PartitionUtils::set_label(const std::string& path, Filesystem filesystem,
                               const std::optional<std::string>& label) {
  check_arguments(path, filesystem, label);
  auto argv = label_command(path, filesystem, effective_label(label));
  argv.front() = find_program(argv.front());

  require_device_node(path);
  run_naming_device(argv, path);
}

std::optional<std::string> PartitionUtils::read_label(const std::string& path,
                                                      std::optional<Filesystem> found) {
  return detail::probe_filesystem(path, detail::ProbeScope::FileSystemLabel, found).label;
}

void PartitionUtils::settle_udev(std::chrono::seconds timeout) {
  if (!udev_daemon_running())
    return;
  try {
    run_command({find_program("udevadm"), "settle", fmt::format("--timeout={}", timeout.count())},
                {.enable_logging = false, .expect_success = false});
  } catch (const std::runtime_error&) {
    // No udevadm: there is nothing to wait with.
  }
}

bool PartitionUtils::wait_for_device_node(const std::string& path,
                                          std::chrono::milliseconds timeout) {
  return wait_for_device_nodes({path}, timeout);
}

bool PartitionUtils::wait_for_device_nodes(const std::vector<std::string>& paths,
                                           std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::error_code ec;
  const auto all_exist = [&] {
    return std::all_of(paths.begin(), paths.end(),
                       [&](const std::string& path) { return fs::exists(path, ec); });
  };

  // The kernel's devtmpfs makes a partition's node before the call that told
  // the kernel of the partition returns, and only the node is used here:
  // nodes that exist need no wait for udev.
  if (all_exist())
    return true;
  // With a running daemon, settling also waits for the links and
  // permissions it adds; without one (live media, containers) the kernel's
  // devtmpfs makes the node and polling is all there is.
  settle_udev(
      std::max(std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(timeout)));

  while (true) {
    if (all_exist())
      return true;
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tevra_installer
