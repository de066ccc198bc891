// The installer's side of the disk benchmarks, one whole process per run, so
// that start-up (configuration, templates, reading the disks) is counted as a
// user pays it. bench/disk_layout.sh runs it against public programs doing the
// same work, in alternation, and prints the ratios.
//
//   disk_layout_bench read DEVICE...
//       builds the state of every configured template for the first device
//       from one reading of all the devices (a refresh of the layouts);
//   disk_layout_bench apply DEVICE
//       lays the first template (the standard layout) out on the device and
//       applies it: table, then file systems;
//   disk_layout_bench plan DEVICE
//       prints the partitions that apply makes, one line each:
//       START_SECTOR SIZE_SECTORS TYPE_CODE BOOT(0/1) FILESYSTEM
//
// Only the devices named are read or written; the script attaches loop
// devices over image files it creates. The swap partition follows the
// memory size, fixed here at 2 GiB so that the layout is the same on every
// machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/utils.h"

using namespace tevra_installer;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

SystemStatePtr standard_layout(DisksLayoutsManager& manager, const std::string& device) {
  SystemStatePtr state = manager.layouts().front()->system_state(device);
  if (!state)
    throw std::runtime_error("the standard layout does not apply to " + device);
  manager.set_current_system_state(state);
  if (const auto error = manager.validate())
    throw std::runtime_error("the layout is not valid: " + filled(*error));
  return state;
}

void print_plan(const SystemState& state) {
  for (const auto& partition : state.devices_states().front()->partitions_states()) {
    if (partition->is_free_space())
      continue;
    const auto flags = partition->flags();
    const bool boot = std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end();
    const auto& geometry = partition->parted_partition()->geometry();
    const bool swap = partition->filesystem() == Filesystem::Swap;
    std::printf("%lld %lld %s %d %s\n", static_cast<long long>(geometry.start),
                static_cast<long long>(geometry.length), swap ? "82" : "83", boot ? 1 : 0,
                swap ? "swap" : "ext4");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s read DEVICE... | apply DEVICE | plan DEVICE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::string devices;
  for (int i = 2; i < argc; ++i)
    devices += (i > 2 ? ":" : "") + std::string(argv[i]);
  // The test environment offers exactly the devices named as the machine's disks.
  ::setenv("TEVRA_INSTALLER_TEST", "1", 1);
  ::setenv("TEVRA_INSTALLER_DEVICES", devices.c_str(), 1);
  Utils::set_system_ram_size_override(2 * kGiB);

  try {
    DisksLayoutsManager manager(ConfigLoader::load().first["disk_layout_templates"]);
    if (mode == "read") {
      const auto errors = manager.refresh_layouts(argv[2]);
      for (const auto& error : errors) {
        if (error)
          throw std::runtime_error(filled(*error));
      }
    } else if (mode == "apply") {
      standard_layout(manager, argv[2])->apply_changes();
    } else if (mode == "plan") {
      print_plan(*standard_layout(manager, argv[2]));
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "disk_layout_bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
