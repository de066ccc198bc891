// Times the automatic disk layout against parted making the same table with
// the same partitions, and prints the ratios (ours / parted):
//   1. the default template turned into a system state in memory (read the
//      disk, fill and parse the template, validate it, lay out the
//      partitions, check the result) on a sparse 2 TiB image; median of many
//      runs, against "parted -s" writing that table into a copy of the image;
//   2. apply_changes of that state on a loop device over a sparse 8 GiB image
//      (table, then file systems), against "parted -s" writing the table
//      alone, and against parted followed by the same mkfs programs.
// The second part needs root and a free loop device; without them it is
// skipped. Only images this program creates are written, and its loop device
// is detached before it ends.
// Usage: disk_layout_bench [RUNS_IN_MEMORY] [RUNS_APPLY]   (default 200, 5)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/system_state.h"
#include "core/disk/device/utils.h"
#include "core/settings/config.h"
#include "core/utils.h"

using namespace tevra_installer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program directly, its output discarded; throws when it fails.
void run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
}

void make_sparse(const fs::path& path, std::uint64_t bytes) {
  fs::remove(path);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    throw std::runtime_error("cannot create " + path.string());
  std::fclose(file);
  fs::resize_file(path, bytes);
}

// The default template laid out in memory on the disk at path.
SystemStatePtr configured_state(const LayoutConfigFile& layout, const std::string& path) {
  auto state = std::make_shared<SystemState>(
      std::vector<DeviceStatePtr>{std::make_shared<DeviceState>(path)});
  const auto config = layout.create_data(path);
  if (!config->validate())
    throw std::runtime_error("template does not validate: " + config->error()->to_string());
  if (const auto error = state->implement_config_data(*config))
    throw std::runtime_error("template does not apply: " + error->to_string());
  if (const auto error = state->validate())
    throw std::runtime_error("layout is not valid: " + error->to_string());
  return state;
}

struct Part {
  PedSector start, end;
  std::optional<Filesystem> filesystem;
  bool boot;
};

std::vector<Part> parts_of(const SystemState& state) {
  std::vector<Part> parts;
  for (const auto& partition : state.devices_states().front()->partitions_states()) {
    if (partition->is_free_space())
      continue;
    const auto flags = partition->flags();
    const auto& g = partition->parted_partition()->geometry();
    parts.push_back({g.start, g.end, partition->filesystem(),
                     std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end()});
  }
  return parts;
}

// The same table with the same partitions, in one parted call.
std::vector<std::string> parted_command(const std::string& device, const std::vector<Part>& parts) {
  std::vector<std::string> argv = {"parted", "-s", device, "mklabel", "msdos"};
  for (const auto& part : parts) {
    const bool swap = part.filesystem == Filesystem::Swap;
    argv.insert(argv.end(), {"mkpart", "primary", swap ? "linux-swap" : "ext4",
                             std::to_string(part.start) + "s", std::to_string(part.end) + "s"});
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].boot)
      argv.insert(argv.end(), {"set", std::to_string(i + 1), "boot", "on"});
  }
  return argv;
}

void print_ratio(const char* what, double ours, double theirs) {
  std::printf("%-44s ours %9.4f s   parted %9.4f s   ratio %7.2f\n", what, ours, theirs,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs_in_memory = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs_apply = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path work =
      fs::temp_directory_path() / ("tevra-disk-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  ::setenv("TEVRA_INSTALLER_LOG_FILE", (work / "installer.log").c_str(), 0);
  // The swap partition follows the memory size; fix it so that the layout
  // fits the 8 GiB disk and is the same on every machine.
  Utils::set_system_ram_size_override(2 * kGiB);

  std::string loop;
  int rc = 0;
  try {
    const YAML::Node templates = ConfigLoader::load().first["disk_layout_templates"];
    const LayoutConfigFile layout = LayoutConfigFile::from_template_entry(templates[0]);
    std::printf("template: %s\n", layout.name().value_or("?").c_str());

    // 1. In memory on 2 TiB.
    const fs::path big = work / "big.img";
    const fs::path big_copy = work / "big-parted.img";
    make_sparse(big, 2048 * kGiB);
    make_sparse(big_copy, 2048 * kGiB);
    const auto parts = parts_of(*configured_state(layout, big.string()));
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs_in_memory; ++i)
      ours.push_back(seconds_of([&] { configured_state(layout, big.string()); }));
    const auto parted_big = parted_command(big_copy.string(), parts);
    for (int i = 0; i < std::max(runs_in_memory / 4, 5); ++i)
      theirs.push_back(seconds_of([&] { run(parted_big); }));
    std::printf("in memory, 2 TiB image: %d runs, parted %zu runs (medians)\n", runs_in_memory,
                theirs.size());
    print_ratio("template -> system state vs parted table", median(ours), median(theirs));
    fs::remove(big);
    fs::remove(big_copy);

    // 2. Applied on a loop device over 8 GiB.
    if (::geteuid() != 0) {
      std::printf("apply on 8 GiB: skipped (needs root for a loop device)\n");
    } else {
      const fs::path small = work / "small.img";
      make_sparse(small, 8 * kGiB);
      auto attached = run_command({"losetup", "--find", "--show", "--partscan", small.string()},
                                  {.redirect_stderr = false});
      loop = attached.stdout.front();
      while (!loop.empty() && (loop.back() == '\n' || loop.back() == '\r'))
        loop.pop_back();
      if (loop.rfind("/dev/loop", 0) != 0)
        throw std::runtime_error("unexpected loop device " + loop);

      std::vector<double> apply, table, table_and_mkfs;
      std::vector<Part> loop_parts;
      for (int i = 0; i < runs_apply; ++i) {
        {
          auto state = configured_state(layout, loop);
          loop_parts = parts_of(*state);
          apply.push_back(seconds_of([&] { state->apply_changes(); }));
        }
        // What was timed really made the file systems.
        for (std::size_t n = 0; n < loop_parts.size(); ++n) {
          const std::string node = loop + "p" + std::to_string(n + 1);
          const auto probed = run_command({"blkid", "-p", "-s", "TYPE", "-o", "value", node},
                                          {.redirect_stderr = false, .enable_logging = false});
          const std::string type = probed.stdout.empty() ? "" : probed.stdout.front();
          const bool swap = loop_parts[n].filesystem == Filesystem::Swap;
          if (type.rfind(swap ? "swap" : "ext4", 0) != 0)
            throw std::runtime_error(node + " was not formatted: " + type);
        }
        const auto parted_loop = parted_command(loop, loop_parts);
        table.push_back(seconds_of([&] { run(parted_loop); }));
        table_and_mkfs.push_back(seconds_of([&] {
          run(parted_loop);
          for (std::size_t n = 0; n < loop_parts.size(); ++n) {
            const std::string node = loop + "p" + std::to_string(n + 1);
            if (!PartitionUtils::wait_for_device_node(node))
              throw std::runtime_error("no node " + node);
            if (loop_parts[n].filesystem == Filesystem::Swap)
              run({"mkswap", "-f", node});
            else
              run({"mkfs.ext4", "-F", "-q", node});
          }
        }));
      }
      std::printf("applied, 8 GiB loop device: %d runs each (medians)\n", runs_apply);
      print_ratio("apply_changes vs parted table alone", median(apply), median(table));
      print_ratio("apply_changes vs parted table + mkfs", median(apply), median(table_and_mkfs));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "disk_layout_bench failed: %s\n", e.what());
    rc = 1;
  }
  if (!loop.empty())
    run_command({"losetup", "--detach", loop}, {.expect_success = false});
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return rc;
}
