#include "core/archive/initramfs_sources.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::int64_t kFileSystemBlock = 4096;

constexpr std::string_view kConfig = "etc/initramfs-tools/initramfs.conf";
constexpr std::string_view kConfFolder = "etc/initramfs-tools/conf.d/";
constexpr std::string_view kPackageConfFolder = "usr/share/initramfs-tools/conf.d/";
constexpr std::string_view kConfHooksFolder = "usr/share/initramfs-tools/conf-hooks.d/";
constexpr std::string_view kModulesList = "etc/initramfs-tools/modules";
constexpr std::string_view kPackageModulesFolder = "usr/share/initramfs-tools/modules.d/";
constexpr std::string_view kDependencies = "modules.dep";

// Drivers no initramfs configuration of Debian takes: the kernel's biggest
// folders after the ones it does.
constexpr std::array<std::string_view, 3> kNeverTaken = {"kernel/sound/", "kernel/drivers/media/",
                                                         "kernel/drivers/net/wireless/"};

// Compressors that at least halve an initramfs tree.
const std::set<std::string, std::less<>> kHalving = {"gzip", "pigz", "zstd", "xz", "lzma", "bzip2"};

std::int64_t in_blocks(std::uint64_t size) {
  const auto bytes = static_cast<std::int64_t>(size);
  return (bytes + kFileSystemBlock - 1) / kFileSystemBlock * kFileSystemBlock;
}

bool is_regular(unsigned char type) {
  return type == '0' || type == '\0' || type == '7';
}

// The name of a file directly in `folder`, or empty.
std::string_view name_in(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder))
    return {};
  const std::string_view name = path.substr(folder.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

// Below (usr/)lib/<folder>/: the rest of the path, or none.
std::optional<std::string_view> below_lib(std::string_view path, std::string_view folder) {
  if (path.starts_with("usr/"))
    path.remove_prefix(4);
  if (!path.starts_with("lib/"))
    return std::nullopt;
  path.remove_prefix(4);
  if (!path.starts_with(folder) || path.size() == folder.size() || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

// mkinitramfs reads only conf.d files named so.
bool is_configuration_name(std::string_view name) {
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (name.empty() || !alnum(name.front()) || name.find(".dpkg-") != std::string_view::npos)
    return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// The value a shell line assigns to `name` ("NAME=value", "export
// NAME='value'"); an empty value for one that only the shell can tell (a
// substitution), none for a line that assigns nothing to it.
std::optional<std::string> assigned(std::string_view line, std::string_view name) {
  line = trimmed(line);
  if (line.starts_with("export ") || line.starts_with("export\t"))
    line = trimmed(line.substr(7));
  if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != '=')
    return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    const std::size_t close = value.find(value.front(), 1);
    if (close == std::string_view::npos)
      return std::string();
    value = value.substr(1, close - 1);
  } else {
    value = value.substr(0, std::min(value.find_first_of(" \t;#"), value.size()));
  }
  if (value.find_first_of("$`\\") != std::string_view::npos)
    return std::string();
  return std::string(value);
}

// "kernel/fs/ext4/ext4.ko.xz" gives "ext4"; modprobe takes "-" for "_".
std::string module_name(std::string_view path) {
  path = path.substr(path.rfind('/') + 1);
  path = path.substr(0, std::min(path.find(".ko"), path.size()));
  std::string name(path);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace

void InitramfsSources::add_member(const std::string& path, unsigned char type, std::uint64_t size) {
  if (const auto rest = below_lib(path, "modules")) {
    const std::size_t slash = std::min(rest->find('/'), rest->size());
    Kernel& kernel = kernels_[std::string(rest->substr(0, slash))];
    kernel.modules_folder = true;
    if (slash < rest->size() && is_regular(type))
      kernel.modules[std::string(rest->substr(slash + 1))] = in_blocks(size);
    return;
  }
  if (below_lib(path, "firmware")) {
    if (is_regular(type))
      firmware_ += in_blocks(size);
    return;
  }
  if (const std::string_view image = name_in(path, "boot/"); image.starts_with("vmlinuz-"))
    kernels_[std::string(image.substr(8))].image = true;
}

bool InitramfsSources::wants_data(const std::string& path, std::uint64_t size) const {
  if (size > kLargestDataFile)
    return false;
  if (path == kConfig || path == kModulesList)
    return true;
  for (const std::string_view folder :
       {kConfFolder, kPackageConfFolder, kConfHooksFolder, kPackageModulesFolder}) {
    if (!name_in(path, folder).empty())
      return true;
  }
  const auto rest = below_lib(path, "modules");
  if (!rest)
    return false;
  const std::size_t slash = rest->find('/');
  return slash != std::string_view::npos && rest->substr(slash + 1) == kDependencies;
}

void InitramfsSources::take_data(const std::string& path, std::string data) {
  if (const auto rest = below_lib(path, "modules")) {
    kernels_[std::string(rest->substr(0, rest->find('/')))].dependencies = std::move(data);
    return;
  }
  files_[path] = std::move(data);
}

// The files in the order mkinitramfs reads them: its configuration, the
// packages' conf.d files that none of /etc's masks, /etc's, then the
// packages' conf-hooks.d files. The last assignment holds.
InitramfsSources::Settings InitramfsSources::settings() const {
  std::vector<const std::string*> texts;
  if (const auto found = files_.find(std::string(kConfig)); found != files_.end())
    texts.push_back(&found->second);
  for (const auto& [path, text] : files_) {
    const std::string_view name = name_in(path, kPackageConfFolder);
    if (is_configuration_name(name) &&
        !files_.contains(std::string(kConfFolder) + std::string(name)))
      texts.push_back(&text);
  }
  for (const auto& [path, text] : files_) {
    if (is_configuration_name(name_in(path, kConfFolder)))
      texts.push_back(&text);
  }
  for (const auto& [path, text] : files_) {
    if (!name_in(path, kConfHooksFolder).empty())
      texts.push_back(&text);
  }
  Settings settings;
  for (const std::string* text : texts) {
    for_each_line(*text, [&](std::string_view line) {
      if (auto value = assigned(line, "MODULES"))
        settings.modules = std::move(*value);
      if (auto value = assigned(line, "COMPRESS"))
        settings.compress = std::move(*value);
    });
  }
  return settings;
}

// The modules /etc/initramfs-tools/modules and the packages' modules.d
// files name, one a line, before its arguments.
std::vector<std::string> InitramfsSources::named_modules() const {
  std::vector<std::string> names;
  for (const auto& [path, text] : files_) {
    if (path != kModulesList && name_in(path, kPackageModulesFolder).empty())
      continue;
    for_each_line(text, [&](std::string_view line) {
      line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
      if (!line.empty())
        names.push_back(
            module_name(line.substr(0, std::min(line.find_first_of(" \t"), line.size()))));
    });
  }
  return names;
}

std::int64_t InitramfsSources::modules_bytes(const Kernel& kernel, const Settings& settings) const {
  std::int64_t bytes = 0;
  // Without its dependency list a named module may pull in any other.
  if (settings.modules != "list" || kernel.dependencies.empty()) {
    for (const auto& [path, size] : kernel.modules) {
      if (std::none_of(kNeverTaken.begin(), kNeverTaken.end(),
                       [&](std::string_view folder) { return path.starts_with(folder); }))
        bytes += size;
    }
    return bytes;
  }
  // "kernel/fs/ext4/ext4.ko: kernel/lib/crc16.ko kernel/fs/mbcache.ko"
  std::map<std::string, std::pair<std::string_view, std::string_view>> by_name;
  for_each_line(kernel.dependencies, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      by_name[module_name(line.substr(0, colon))] = {line.substr(0, colon), line.substr(colon + 1)};
  });
  std::set<std::string> taken;
  std::vector<std::string> pending = named_modules();
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const auto found = by_name.find(name);
    if (found == by_name.end() || !taken.insert(name).second)
      continue;
    if (const auto module = kernel.modules.find(std::string(found->second.first));
        module != kernel.modules.end())
      bytes += module->second;
    std::string_view rest = found->second.second;
    while (!(rest = trimmed(rest)).empty()) {
      const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      pending.push_back(module_name(rest.substr(0, end)));
      rest.remove_prefix(end);
    }
  }
  return bytes;
}

InitramfsRoom InitramfsSources::room() const {
  const Settings chosen = settings();
  const bool halved = kHalving.contains(chosen.compress);
  InitramfsRoom room;
  for (const auto& [version, kernel] : kernels_) {
    if (!kernel.image || !kernel.modules_folder)
      continue;
    const std::int64_t tree = modules_bytes(kernel, chosen) + firmware_ + kProgramsAndHooks;
    room.scratch = std::max(room.scratch, 2 * tree + firmware_);
    room.images += firmware_ + (halved ? tree / 2 : tree);
  }
  return room;
}

}  // namespace tevra_installer
