// modprobe's configuration, the kernel's module tables and the modules list
// of a system archive, whatever they hold, give a room for the initramfs:
// aliases and softdeps that lead to each other, dependencies in a ring and
// patterns of any form are looked up in bounded time and memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/initramfs_sources.h"
#include "core/archive/modprobe_config.h"

namespace {

using namespace tevra_installer;

const std::string kModules = "usr/lib/modules/1/";

// The input's parts, split at lines "%%": modprobe.d's file, modules.alias,
// modules.softdep, modules.dep and the modules list.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  while (parts.size() < 4) {
    const std::size_t end = text.find("\n%%\n");
    if (end == std::string_view::npos)
      break;
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end + 4);
  }
  parts.push_back(text);
  parts.resize(5);
  return parts;
}

template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

void look_up(const std::vector<std::string_view>& parts) {
  ModprobeRules configuration, kernel;
  configuration.read(parts[0]);
  kernel.read(parts[1]);
  kernel.read(parts[2]);
  ModprobeLookup lookup(configuration, kernel, [&](std::string_view name) {
    return parts[3].find(name) != std::string_view::npos;
  });
  for_each_line(parts[4], [&](std::string_view name) {
    for (const std::string& module : lookup.modules(name))
      (void)lookup.softdeps(module);
  });
}

// The same through the archive's sources: each path modules.dep names is a
// module of the kernel.
void room(const std::vector<std::string_view>& parts) {
  InitramfsSources sources;
  sources.add_member("boot/vmlinuz-1", '0', 4096);
  for_each_line(parts[3], [&](std::string_view line) {
    const std::string_view path = line.substr(0, line.find(':'));
    if (!path.empty() && path.size() < 256 && path.find('\0') == std::string_view::npos)
      sources.add_member(kModules + std::string(path), '0', 4096);
  });
  const std::pair<std::string, std::string_view> files[] = {
      {"etc/modprobe.d/fuzz.conf", parts[0]},    {kModules + "modules.alias", parts[1]},
      {kModules + "modules.softdep", parts[2]},  {kModules + "modules.dep", parts[3]},
      {"etc/initramfs-tools/modules", parts[4]},
  };
  for (const auto& [path, text] : files) {
    if (sources.wants_data(path, text.size()))
      sources.take_data(path, text);
    sources.add_member(path, '0', text.size());
  }
  (void)sources.room();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string_view> parts =
      parts_of(std::string_view(reinterpret_cast<const char*>(bytes), size));
  look_up(parts);
  room(parts);
  return 0;
}
