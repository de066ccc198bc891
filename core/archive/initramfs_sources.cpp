#include "core/archive/initramfs_sources.h"

#include "core/archive/modprobe_config.h"
#include "core/archive/module_info.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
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
// The aliases of the kernel's modules and the softdeps they carry, as depmod
// writes them for modprobe.
constexpr std::string_view kModuleAliases = "modules.alias";
constexpr std::string_view kModuleSoftdeps = "modules.softdep";
// "r8169.firmware=rtl_nic/rtl8168h-2.fw": the firmware of the drivers built
// into the kernel, which mkinitramfs adds whatever modules it takes.
constexpr std::string_view kBuiltinModinfo = "modules.builtin.modinfo";
// mkinitramfs's functions, auto_add_modules among them, and the hooks it runs.
constexpr std::string_view kHookFunctions = "usr/share/initramfs-tools/hook-functions";
constexpr std::array<std::string_view, 2> kHookFolders = {"usr/share/initramfs-tools/hooks/",
                                                          "etc/initramfs-tools/hooks/"};
// mkinitramfs's own files.
constexpr std::string_view kInitramfsTools = "usr/share/initramfs-tools/";
// Where dpkg keeps the list of each package's files.
constexpr std::string_view kPackageLists = "var/lib/dpkg/info/";
// Folders whose files the configuration is read from.
constexpr std::array<std::string_view, 6> kDataFolders = {kConfFolder,      kPackageConfFolder,
                                                          kConfHooksFolder, kPackageModulesFolder,
                                                          kHookFolders[0],  kHookFolders[1]};
// Where kmod reads its configuration from, a file in the first folder
// masking one of its name in the others: /lib's, on a system whose /usr is
// merged /usr/lib's, and the latter for the kmod that reads it too.
constexpr std::array<std::string_view, 5> kModprobeFolders = {
    "etc/modprobe.d/", "run/modprobe.d/", "usr/local/lib/modprobe.d/", "lib/modprobe.d/",
    "usr/lib/modprobe.d/"};
// Where the lists a hook reads names from with `cat` or `<` are kept: a
// system's configuration.
constexpr std::string_view kListsFolder = "etc/";
// Where the dynamic linker finds libraries besides the folders its
// configuration names: the system's own and, on a system of several
// architectures, each one's ("lib/x86_64-linux-gnu").
constexpr std::string_view kLoaderConfig = "etc/ld.so.conf";
constexpr std::string_view kLoaderConfigFolder = "etc/ld.so.conf.d/";
constexpr std::array<std::string_view, 6> kLibraryFolders = {
    "lib", "usr/lib", "lib64", "usr/lib64", "lib/*-linux-*", "usr/lib/*-linux-*"};
// An ELF object's header: no shorter file is a program.
constexpr std::uint64_t kSmallestProgram = 64;
// Taken besides what the scripts say: what the hooks of encryption, LVM and
// RAID add, the helpers many modules need, and every module a package put
// outside the kernel's own folder (DKMS builds, updates) that a hook of its
// own may add.
constexpr std::array<std::string_view, 4> kAlsoTaken = {"kernel/crypto", "kernel/arch/*/crypto",
                                                        "kernel/lib", "kernel/drivers/md"};
// Where a hook brings in graphics drivers (a boot splash), the folder it
// takes them from.
constexpr std::string_view kGraphics = "kernel/drivers/gpu";
constexpr std::string_view kModuleSuffix = ".ko";
// The compressed forms of a firmware file that newer initramfs-tools look
// for besides its name.
constexpr std::array<std::string_view, 2> kCompressedFirmware = {".xz", ".zst"};

// The early archive holds the CPU makers' microcode, which their packages
// keep here.
constexpr std::array<std::string_view, 2> kMicrocode = {"intel-ucode/", "amd-ucode/"};
// Drivers no initramfs configuration of Debian takes: the kernel's biggest
// folders after the ones it does.
constexpr std::array<std::string_view, 3> kNeverTaken = {"kernel/sound/", "kernel/drivers/media/",
                                                         "kernel/drivers/net/wireless/"};

// Compressors that at least halve an initramfs tree.
const std::set<std::string, std::less<>> kHalving = {"gzip", "pigz", "zstd", "xz", "lzma", "bzip2"};

std::int64_t in_blocks(std::uint64_t size) {
  // A header may give any size up to 2^64; such an archive is refused as
  // cut short once its stream ends, and meanwhile its sums must not overflow.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 56;
  const auto bytes = static_cast<std::int64_t>(std::min(size, kLargest));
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

bool is_hook(std::string_view path) {
  return std::any_of(kHookFolders.begin(), kHookFolders.end(),
                     [&](std::string_view folder) { return !name_in(path, folder).empty(); });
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

// Whether the path is one of the CPU makers' microcode.
bool is_microcode(std::string_view path) {
  const auto rest = below_lib(path, "firmware");
  return rest && std::any_of(kMicrocode.begin(), kMicrocode.end(),
                             [&](std::string_view folder) { return rest->starts_with(folder); });
}

bool is_module(std::string_view name) {
  return name.ends_with(kModuleSuffix) ||
         name.substr(name.rfind('/') + 1).find(".ko.") != std::string_view::npos;
}

// kmod reads only the files named so in its folders.
bool is_modprobe_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') &&
         (name.ends_with(".conf") || name.ends_with(".alias"));
}

bool is_modprobe_file(std::string_view path) {
  return std::any_of(
      kModprobeFolders.begin(), kModprobeFolders.end(),
      [&](std::string_view folder) { return is_modprobe_name(name_in(path, folder)); });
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

// How the data of a file is taken: none, read as it comes (a module, the
// list of the drivers built into the kernel), or whole, as a list a hook may
// read names from where there is room for it.
enum class Taken { None, AsItComes, Whole, List };

Taken taken_data(std::string_view path) {
  if (const auto rest = below_lib(path, "modules")) {
    const std::size_t slash = rest->find('/');
    if (slash == std::string_view::npos)
      return Taken::None;
    const std::string_view name = rest->substr(slash + 1);
    if (name.ends_with(kModuleSuffix) || name == kBuiltinModinfo)
      return Taken::AsItComes;
    return name == kDependencies || name == kModuleAliases || name == kModuleSoftdeps ? Taken::Whole
                                                                                      : Taken::None;
  }
  if (path == kConfig || path == kModulesList || path == kHookFunctions || is_modprobe_file(path) ||
      path == kLoaderConfig || name_in(path, kLoaderConfigFolder).ends_with(".conf") ||
      std::any_of(kDataFolders.begin(), kDataFolders.end(),
                  [&](std::string_view folder) { return !name_in(path, folder).empty(); }))
    return Taken::Whole;
  return path.starts_with(kListsFolder) ? Taken::List : Taken::None;
}

std::size_t bytes_of(const std::optional<std::vector<std::string>>& names) {
  std::size_t bytes = 0;
  if (names) {
    for (const std::string& name : *names)
      bytes += sizeof name + name.size();
  }
  return bytes;
}

}  // namespace

void InitramfsSources::add_member(const std::string& path, unsigned char type, std::uint64_t size,
                                  const std::string& link) {
  if (late_) {
    ++late_place_;
    return;
  }
  if (is_regular(type) && size > kLargestDataFile && taken_data(path) == Taken::Whole)
    give_up();
  tree_.add(path, type, is_regular(type) ? in_blocks(size) : 0, link);
  if (type != '5')
    add_listed(tree_.landing(path), type, size);
  if (const auto rest = below_lib(path, "modules")) {
    const std::size_t slash = std::min(rest->find('/'), rest->size());
    Kernel& kernel = kernels_[std::string(rest->substr(0, slash))];
    kernel.modules_folder = true;
    if (slash < rest->size() && is_regular(type)) {
      const std::string name(rest->substr(slash + 1));
      Module& module = kernel.modules[name];
      module.bytes = in_blocks(size);
      // The tables depmod makes name no firmware; a module, compressed or
      // not, names its own in its data.
      if (!module.firmware && !is_module(name))
        module.firmware.emplace();
    }
    return;
  }
  if (const auto rest = below_lib(path, "firmware")) {
    if (type == '5')
      return;
    firmware_paths_.push_back(path);
    if (is_regular(type) &&
        std::any_of(kMicrocode.begin(), kMicrocode.end(),
                    [&](std::string_view folder) { return rest->starts_with(folder); }))
      microcode_ += in_blocks(size);
    return;
  }
  if (const std::string_view image = name_in(path, "boot/"); image.starts_with("vmlinuz-"))
    kernels_[std::string(image.substr(8))].image = true;
}

// A file of the archive may be where the name of a word of a hook leads.
void InitramfsSources::add_listed(const std::string& landed, unsigned char type,
                                  std::uint64_t size) {
  listing_.add(landed);
  if (is_regular(type))
    all_files_ += in_blocks(size);
}

// Any other file may be a program or library a hook copies with copy_exec,
// or one of their libraries, or a text a hook reads.
bool InitramfsSources::wants_data(const std::string& path, std::uint64_t size) const {
  if (late_) {
    if (unread_ || size > kLargestList)
      return false;
    const std::string landed = tree_.landing(path);
    if (late_->contains(landed))
      return late_kept_ + size <= kMostLateTexts;
    // The member's place is the one before late_place_; a path's last
    // member alone is the file the hooks read.
    return late_last_ && late_place_ <= *late_last_ && tree_.place(landed) == late_place_ - 1 &&
           !lists_.contains(landed);
  }
  const Taken taken = taken_data(path);
  return !unread_ &&
         (taken == Taken::AsItComes || (taken == Taken::Whole && size <= kLargestDataFile) ||
          (taken == Taken::List && size <= kLargestList && lists_kept_ + size <= kMostLists) ||
          (taken == Taken::None && size >= kSmallestProgram && !libraries_overflowed_) ||
          (taken == Taken::None && size <= kLargestList && text_room(path, size)));
}

// A text a hook read before it names is kept with the lists of /etc; any
// other while the room for texts lasts.
bool InitramfsSources::text_room(const std::string& path, std::uint64_t size) const {
  return size <= text_left(path);
}

// The bytes of text the file at the path may still have kept.
std::uint64_t InitramfsSources::text_left(const std::string& path) const {
  const std::size_t taken = (named(path) ? lists_kept_ : texts_kept_) + kTextOverhead + path.size();
  const std::size_t most = named(path) ? kMostLists : kMostTexts;
  return taken > most ? 0 : std::min<std::uint64_t>(most - taken, kLargestList);
}

// The paths the hooks name, as they name them and where the archive's links
// at its top lead them; on a merged /usr, "lib/..." stands for "usr/lib/...".
// dpkg-query -L reads the list of a package, of one architecture or of all.
// mkinitramfs's own files are named too: hooks source its scripts/functions.
bool InitramfsSources::named(std::string_view path) const {
  if (path.starts_with(kInitramfsTools) || named_.contains(path) ||
      named_.contains(tree_.landing(path)) ||
      (path.starts_with("usr/") && named_.contains(path.substr(4))))
    return true;
  if (!path.starts_with(kPackageLists) || !path.ends_with(".list"))
    return false;
  std::string_view package = path.substr(kPackageLists.size());
  package = package.substr(0, std::min(package.find(':'), package.size() - 5));
  return named_packages_.contains(package);
}

// The absolute paths a hook's text holds, and the packages whose files it
// lists, as far as kMostNamed of them.
void InitramfsSources::note_named(std::string_view hook) {
  const auto starts_path = [](char c) {
    return std::string_view(" \t\n\"'=<>(`;|&").find(c) != std::string_view::npos;
  };
  for (std::size_t at = hook.find('/'); at != std::string_view::npos && named_.size() < kMostNamed;
       at = hook.find('/', at + 1)) {
    if (at > 0 && !starts_path(hook[at - 1]))
      continue;
    const std::size_t end = std::min(hook.find_first_of(" \t\n\"';|&<>()`$", at), hook.size());
    std::string path(hook.substr(at + 1, end - at - 1));
    while (path.ends_with('/'))
      path.pop_back();
    if (!path.empty()) {
      named_.insert(tree_.landing(path));
      named_.insert(std::move(path));
    }
  }
  for (const std::string_view option : {"-L ", "--listfiles "}) {
    for (std::size_t at = hook.find(option);
         at != std::string_view::npos && named_packages_.size() < kMostNamed;
         at = hook.find(option, at + 1)) {
      std::string_view rest = hook.substr(at + option.size());
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t\"'"), rest.size()));
      named_packages_.emplace(
          rest.substr(0, std::min(rest.find_first_of(" \t\n\"';|)&:`$"), rest.size())));
    }
  }
}

void InitramfsSources::start_data(const std::string& path) {
  data_path_ = path;
  data_.clear();
  module_reader_.reset();
  builtin_reader_.reset();
  if (late_) {
    late_text_ = true;
    window_text_ = !late_->contains(tree_.landing(path));
    program_ = text_coming_ = false;
    return;
  }
  const Taken taken = taken_data(path);
  program_ = taken == Taken::None;
  if (program_)
    program_reader_.reset();
  text_.clear();
  text_coming_ = program_ && text_room(path, 0);
  text_most_ = text_coming_ ? text_left(path) : 0;
  if (taken == Taken::AsItComes) {
    if (path.ends_with(kModuleSuffix))
      module_reader_.emplace();
    else
      builtin_reader_.emplace();
  }
}

void InitramfsSources::add_data(std::string_view piece) {
  // What will not be kept is not gathered.
  if (text_coming_ &&
      (text_.size() + piece.size() > text_most_ || piece.find('\0') != std::string_view::npos)) {
    // No text a hook reads names its files with a zero byte.
    text_coming_ = false;
    if (text_.capacity() > kLargestList / 4)
      std::string().swap(text_);
  } else if (text_coming_) {
    text_.append(piece);
  }
  if (program_)
    program_reader_.feed(piece);
  else if (module_reader_)
    module_reader_->feed(piece);
  else if (builtin_reader_)
    builtin_reader_->feed(piece);
  else
    data_.append(piece);
}

void InitramfsSources::end_data() {
  const std::string path = std::exchange(data_path_, {});
  if (std::exchange(late_text_, false)) {
    if (std::exchange(window_text_, false)) {
      keep_in_window(tree_.landing(path));
      return;
    }
    std::string& kept = lists_[tree_.landing(path)];
    late_kept_ = late_kept_ - std::min(kept.size(), late_kept_) + data_.size();
    kept = std::move(data_);
    data_.clear();
    return;
  }
  if (std::exchange(program_, false)) {
    end_program(path);
    if (std::exchange(text_coming_, false))
      keep_text(path);
  } else if (const auto rest = below_lib(path, "modules")) {
    const std::size_t slash = rest->find('/');
    Kernel& kernel = kernels_[std::string(rest->substr(0, slash))];
    const std::string_view name = rest->substr(slash + 1);
    if (module_reader_) {
      auto& firmware = kernel.modules[std::string(name)].firmware;
      const std::size_t dropped = bytes_of(firmware);
      firmware = module_reader_->names();
      keep(bytes_of(firmware), dropped);
    } else if (builtin_reader_) {
      const std::size_t dropped = bytes_of(kernel.builtin_firmware);
      kernel.builtin_firmware = builtin_reader_->names();
      keep(bytes_of(kernel.builtin_firmware), dropped);
    } else {
      std::string& table = name == kDependencies    ? kernel.dependencies
                           : name == kModuleAliases ? kernel.aliases
                                                    : kernel.softdeps;
      keep(data_.size(), table.size());
      table = std::move(data_);
    }
  } else if (taken_data(path) == Taken::List) {
    std::string& kept = lists_[tree_.landing(path)];
    lists_kept_ = lists_kept_ - std::min(kept.size(), lists_kept_) + data_.size();
    kept = std::move(data_);
  } else {
    std::string& kept = files_[path];
    keep(data_.size(), kept.size());
    kept = std::move(data_);
    if (is_hook(path))
      note_named(kept);
  }
  module_reader_.reset();
  builtin_reader_.reset();
  data_.clear();
  if (unread_)
    give_up();
}

void InitramfsSources::keep_text(const std::string& path) {
  if (!text_room(path, text_.size()))
    return;
  std::size_t& kept = named(path) ? lists_kept_ : texts_kept_;
  std::string& text = lists_[tree_.landing(path)];
  kept = kept - std::min(text.size(), kept) + kTextOverhead + path.size() + text_.size();
  text = std::move(text_);
}

// What ldd lists for the program, kept by the hash of where its data lands.
void InitramfsSources::end_program(const std::string& path) {
  const auto read = program_reader_.libraries();
  if (!read || libraries_overflowed_)
    return;
  Libraries libraries{.readable = read->readable,
                      .needed = {},
                      .folders = read->folders,
                      .interpreter = read->interpreter};
  libraries_kept_ += sizeof(Libraries) + 4 * sizeof(void*) + read->interpreter.size();
  for (const std::string& folder : read->folders)
    libraries_kept_ += sizeof folder + folder.size();
  for (const std::string& name : read->needed) {
    const auto [found, added] =
        library_ids_.try_emplace(name, static_cast<std::uint32_t>(library_names_.size()));
    if (added) {
      library_names_.push_back(&found->first);
      libraries_kept_ += sizeof name + name.size() + 4 * sizeof(void*);
    }
    libraries.needed.push_back(found->second);
    libraries_kept_ += sizeof(std::uint32_t);
  }
  libraries_[std::hash<std::string>{}(tree_.landing(path))] = std::move(libraries);
  libraries_overflowed_ = libraries_kept_ > kMostLibraries;
}

void InitramfsSources::take_data(const std::string& path, std::string_view data) {
  start_data(path);
  add_data(data);
  end_data();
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
// files name, one a line, before its arguments; none past the bound of names
// looked up.
std::optional<std::vector<std::string>> InitramfsSources::named_modules() const {
  std::vector<std::string> names;
  for (const auto& [path, text] : files_) {
    if (path != kModulesList && name_in(path, kPackageModulesFolder).empty())
      continue;
    bool overflowed = false;
    for_each_line(text, [&](std::string_view line) {
      line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
      if (line.empty() || overflowed)
        return;
      overflowed = names.size() >= ModuleScripts::kMostNames;
      if (!overflowed)
        names.push_back(
            module_name(line.substr(0, std::min(line.find_first_of(" \t"), line.size()))));
    });
    if (overflowed)
      return std::nullopt;
  }
  return names;
}

// The files of modprobe.d kmod reads, in its order: by their names, a name
// taken from the first folder that has it.
ModprobeRules InitramfsSources::modprobe_rules() const {
  std::map<std::string_view, const std::string*> chosen;
  for (const std::string_view folder : kModprobeFolders) {
    for (const auto& [path, text] : files_) {
      const std::string_view name = name_in(path, folder);
      if (is_modprobe_name(name))
        chosen.try_emplace(name, &text);
    }
  }
  ModprobeRules rules;
  for (const auto& [name, text] : chosen)
    rules.read(*text);
  return rules;
}

// The text of a file the installed system has at the path, as its links
// lead, where it was kept.
std::optional<std::string_view> InitramfsSources::list_text(std::string_view path) const {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  const auto file = tree_.resolve(path);
  if (!file)
    return package_list(path);
  if (const auto found = lists_.find(file->stored); found != lists_.end())
    return found->second;
  if (const auto found = files_.find(file->stored); found != files_.end())
    return found->second;
  return std::nullopt;
}

// A package of one architecture's list of files, where dpkg-query looks
// for the package's name alone: "libc6:amd64.list" for "libc6.list".
std::optional<std::string_view> InitramfsSources::package_list(std::string_view path) const {
  if (!path.starts_with(kPackageLists) || !path.ends_with(".list"))
    return std::nullopt;
  const std::string start = std::string(path.substr(0, path.size() - 5)) + ":";
  const auto found = lists_.lower_bound(start);
  if (found == lists_.end() || !found->first.starts_with(start) || !found->first.ends_with(".list"))
    return std::nullopt;
  return found->second;
}

// The lists of a package's architectures ("libc6:amd64.list") are looked
// for in one walk of dpkg's folder.
std::set<std::string> InitramfsSources::unkept_texts() const {
  Unkept unkept;
  if (unread_)
    return {};
  plan(settings(), &unkept);
  if (!unkept.packages.empty()) {
    listing_.each_matching(std::string(kPackageLists) + "*:*.list", [&](const std::string& path) {
      const std::string_view name = std::string_view(path).substr(kPackageLists.size());
      const auto file = tree_.resolve(path);
      if (unkept.packages.contains(name.substr(0, name.find(':'))) && file &&
          file->bytes <= in_blocks(kLargestList) && unkept.paths.size() < kMostNamed)
        unkept.paths.insert(file->stored);
    });
  }
  return unkept.paths;
}

void InitramfsSources::want_texts(std::set<std::string> paths) {
  late_last_.reset();
  for (const std::string& path : paths) {
    if (const auto place = tree_.place(path))
      late_last_ = std::max(late_last_.value_or(0), *place);
  }
  late_ = std::move(paths);
  late_place_ = 0;
  late_plans_ = 0;
  window_.clear();
  window_bytes_ = 0;
}

// No text a hook reads holds a zero byte.
void InitramfsSources::keep_in_window(std::string landed) {
  if (data_.find('\0') != std::string::npos)
    return;
  window_bytes_ += kTextOverhead + landed.size() + data_.size();
  window_.emplace_back(std::move(landed), std::move(data_));
  data_.clear();
  while (window_bytes_ > kLateWindow) {
    const auto& [path, text] = window_.front();
    window_bytes_ -= kTextOverhead + path.size() + text.size();
    window_.pop_front();
  }
}

// The texts that lay before the last one wanted are kept, the latest first,
// while kMostLateTexts of them in all passes leave room for more: the room
// of the texts wanted stays theirs.
void InitramfsSources::end_pass() {
  for (auto latest = window_.rbegin(); latest != window_.rend(); ++latest) {
    if (window_kept_ + latest->second.size() > kMostLateTexts)
      break;
    window_kept_ += latest->second.size();
    lists_.emplace(std::move(latest->first), std::move(latest->second));
  }
  window_.clear();
  window_bytes_ = 0;
}

// Past the last text wanted, the texts kept may name others: those still to
// come are wanted too.
bool InitramfsSources::wants_more() {
  const auto coming = [&] { return late_text_ || (late_last_ && late_place_ <= *late_last_); };
  if (!late_ || coming())
    return true;
  end_pass();
  if (unread_ || late_plans_ >= kMostLatePlans)
    return false;
  ++late_plans_;
  for (const std::string& path : unkept_texts()) {
    const auto place = tree_.place(path);
    if (!place || *place < late_place_)
      continue;
    late_->insert(path);
    late_last_ = std::max(late_last_.value_or(0), *place);
  }
  return coming();
}

// A text not kept that a file of the archive holds, as its links lead; for
// `dpkg-query -L PKG`, the package's name, whose lists of its architectures
// are looked for afterwards.
void InitramfsSources::note_unkept(std::string_view path, Unkept& unkept) const {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  if (unkept.paths.size() >= kMostNamed)
    return;
  if (const auto file = tree_.resolve(path)) {
    if (file->bytes <= in_blocks(kLargestList))
      unkept.paths.insert(file->stored);
    return;
  }
  if (path.starts_with(kPackageLists) && path.ends_with(".list") &&
      unkept.packages.size() < kMostNamed)
    unkept.packages.emplace(
        path.substr(kPackageLists.size(), path.size() - kPackageLists.size() - 5));
}

// The modules files are read whatever MODULES says ("Always honour", as
// mkinitramfs has it); auto_add_modules's lists with any setting but list.
InitramfsSources::Plan InitramfsSources::plan(const Settings& settings, Unkept* unkept) const {
  auto named = named_modules();
  Plan plan{.auto_add = settings.modules != "list",
            .scripts = ModuleScripts([this, unkept](std::string_view path) {
              auto text = list_text(path);
              if (!text && unkept)
                note_unkept(path, *unkept);
              return text;
            }),
            .named = named.value_or(std::vector<std::string>{}),
            .every_module = !named,
            .modprobe = modprobe_rules(),
            .compressed = compressed_firmware()};
  if (plan.auto_add) {
    const auto functions = files_.find(std::string(kHookFunctions));
    if (functions != files_.end())
      plan.scripts.read(functions->second);
    plan.known = plan.scripts.copies_folders();
    for (const std::string_view folder : kAlsoTaken)
      plan.scripts.add_folder(std::string(folder));
  }
  for (const auto& [path, text] : files_) {
    if (!is_hook(path))
      continue;
    plan.scripts.read_hook(text);
    if (text.find("drm") != std::string::npos)
      plan.scripts.add_folder(std::string(kGraphics));
  }
  plan.every_module =
      plan.every_module || plan.scripts.takes_every_module() || plan.modprobe.overflowed();
  return plan;
}

// The compressed forms add_firmware looks for: those the archive's
// hook-functions names in it (Debian 12's copies the plain name alone), or,
// where the archive has no hook-functions, every form.
std::vector<std::string> InitramfsSources::compressed_firmware() const {
  const auto functions = files_.find(std::string(kHookFunctions));
  if (functions == files_.end())
    return {kCompressedFirmware.begin(), kCompressedFirmware.end()};
  std::string_view text = functions->second;
  for (const std::string_view start : {"\nadd_firmware()", "\nadd_firmware ()"}) {
    if (const std::size_t at = text.find(start); at != std::string_view::npos) {
      text.remove_prefix(at);
      text = text.substr(0, text.find("\n}"));
      break;
    }
  }
  std::vector<std::string> forms;
  for (const std::string_view form : kCompressedFirmware) {
    if (text.find(form) != std::string_view::npos)
      forms.emplace_back(form);
  }
  return forms;
}

// MODULES=list takes the modules the configuration names; any other setting
// those and what auto_add_modules takes; and each the modules the hooks add,
// what all of these depend on and their softdeps, a name looked up as
// modprobe looks it up. Without the dependency list, or where the archive
// does not say what auto_add_modules takes, every module but those no
// initramfs of Debian holds is counted, and those too where they are named.
// Where the names or modprobe's rules are more than can be looked up, every
// module is counted.
std::vector<const InitramfsSources::Module*> InitramfsSources::taken_modules(
    const Kernel& kernel, const Plan& plan) const {
  std::vector<const Module*> every;
  for (const auto& [path, module] : kernel.modules)
    every.push_back(&module);
  if (plan.every_module)
    return every;
  std::vector<std::string> names(plan.scripts.names().begin(), plan.scripts.names().end());
  names.insert(names.end(), plan.named.begin(), plan.named.end());
  std::vector<std::string> modules;
  std::vector<const Module*> direct;
  const bool listed = !kernel.dependencies.empty() && plan.known;
  for (const auto& [path, module] : kernel.modules) {
    const bool never =
        std::any_of(kNeverTaken.begin(), kNeverTaken.end(),
                    [&path = path](std::string_view folder) { return path.starts_with(folder); });
    if (!listed && (!never || plan.scripts.takes(path))) {
      direct.push_back(&module);
      if (is_module(path))
        modules.push_back(module_name(path));
    } else if (listed && is_module(path) &&
               (plan.scripts.takes(path) || (plan.auto_add && !path.starts_with("kernel/")))) {
      names.push_back(module_name(path));
    }
  }
  auto taken = with_dependencies(kernel, plan, std::move(names), std::move(modules));
  if (!taken)
    return every;
  taken->insert(taken->end(), direct.begin(), direct.end());
  std::sort(taken->begin(), taken->end());
  taken->erase(std::unique(taken->begin(), taken->end()), taken->end());
  return *taken;
}

// The modules of the names, as modprobe finds them, and of the modules
// given, with what they depend on by modules.dep ("kernel/fs/ext4/ext4.ko:
// kernel/lib/crc16.ko kernel/fs/mbcache.ko") and what their softdeps bring;
// without the dependency list, a name stands for every module of its name.
// None where modprobe's rules could not all be read or looked up.
std::optional<std::vector<const InitramfsSources::Module*>> InitramfsSources::with_dependencies(
    const Kernel& kernel, const Plan& plan, std::vector<std::string> names,
    std::vector<std::string> modules) const {
  struct Known {
    std::vector<const Module*> modules;
    std::string_view dependencies;
  };
  std::unordered_map<std::string, Known> by_name;
  if (!kernel.dependencies.empty()) {
    for_each_line(kernel.dependencies, [&](std::string_view line) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        return;
      Known& known = by_name[module_name(line.substr(0, colon))];
      known.dependencies = line.substr(colon + 1);
      if (const auto module = kernel.modules.find(std::string(line.substr(0, colon)));
          module != kernel.modules.end())
        known.modules = {&module->second};
    });
  } else {
    for (const auto& [path, module] : kernel.modules) {
      if (is_module(path))
        by_name[module_name(path)].modules.push_back(&module);
    }
  }
  ModprobeRules own;
  own.read(kernel.aliases);
  own.read(kernel.softdeps);
  if (own.overflowed())
    return std::nullopt;
  ModprobeLookup lookup(plan.modprobe, own,
                        [&](std::string_view name) { return by_name.contains(std::string(name)); });
  std::vector<const Module*> taken;
  // A softdep may name a great many modules, matching every module: each
  // name is asked for once.
  std::set<std::string> looked_up, added, asked;
  while (!names.empty() || !modules.empty()) {
    if (lookup.exhausted())
      return std::nullopt;
    if (modules.empty()) {
      const std::string name = modprobe_normal(names.back());
      names.pop_back();
      if (looked_up.insert(name).second) {
        for (std::string& module : lookup.modules(name))
          modules.push_back(std::move(module));
      }
      continue;
    }
    const std::string name = std::move(modules.back());
    modules.pop_back();
    const auto found = by_name.find(name);
    if (found == by_name.end() || !added.insert(name).second)
      continue;
    taken.insert(taken.end(), found->second.modules.begin(), found->second.modules.end());
    std::string_view rest = found->second.dependencies;
    while (!(rest = trimmed(rest)).empty()) {
      const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      modules.push_back(module_name(rest.substr(0, end)));
      rest.remove_prefix(end);
    }
    for (std::string& softdep : lookup.softdeps(name)) {
      if (asked.insert(modprobe_normal(softdep)).second)
        names.push_back(std::move(softdep));
    }
  }
  return taken;
}

// What copy_file puts in the tree for the firmware the modules, the
// built-in drivers and the hooks name: each file once, wherever its links
// lead.
std::int64_t InitramfsSources::firmware_bytes(const std::string& version, const Kernel& kernel,
                                              const std::vector<const Module*>& modules,
                                              const Plan& plan) const {
  if (plan.scripts.takes_all_firmware())
    return all_firmware(plan.compressed);
  std::set<std::string> copied;
  std::int64_t bytes = 0;
  const auto add = [&](const std::string& name) {
    const auto found = find_firmware(version, name, plan.compressed);
    if (found && copied.insert(found->path).second)
      bytes += found->bytes;
  };
  for (const Module* module : modules) {
    if (!module->firmware)
      return all_firmware(plan.compressed);
    std::for_each(module->firmware->begin(), module->firmware->end(), add);
  }
  if (!kernel.builtin_firmware)
    return all_firmware(plan.compressed);
  std::for_each(kernel.builtin_firmware->begin(), kernel.builtin_firmware->end(), add);
  std::for_each(plan.scripts.firmware().begin(), plan.scripts.firmware().end(), add);
  return bytes;
}

// mkinitramfs takes a firmware file from the first folder that has it: the
// updates for this kernel, the updates, this kernel's own, then the common
// one; in each, under its name or a compressed form add_firmware tries. The
// largest form is counted.
std::optional<ArchiveTree::File> InitramfsSources::find_firmware(
    const std::string& version, const std::string& name,
    const std::vector<std::string>& compressed) const {
  for (const std::string& folder :
       {"updates/" + version + "/", std::string("updates/"), version + "/", std::string()}) {
    auto largest = firmware_file(folder + name);
    for (const std::string& suffix : compressed) {
      auto found = firmware_file(folder + name + suffix);
      if (found && (!largest || found->bytes > largest->bytes))
        largest = std::move(found);
    }
    if (largest)
      return largest;
  }
  return std::nullopt;
}

// The file a path below /lib/firmware leads to, as the installed system
// opens it: through /lib's link to /usr/lib on a merged system, and /usr/lib's
// folder where the archive has no /lib.
std::optional<ArchiveTree::File> InitramfsSources::firmware_file(const std::string& path) const {
  if (auto found = tree_.resolve("lib/firmware/" + path))
    return found;
  return tree_.resolve("usr/lib/firmware/" + path);
}

// Every file a firmware name could lead to: the firmware folder's files and
// what its links lead to, wherever that lies; a compressed form add_firmware
// does not try only where a name leads to it.
std::int64_t InitramfsSources::all_firmware(const std::vector<std::string>& compressed) const {
  std::set<std::string> counted;
  std::int64_t bytes = 0;
  for (const std::string& path : firmware_paths_) {
    if (std::any_of(
            kCompressedFirmware.begin(), kCompressedFirmware.end(), [&](std::string_view form) {
              return path.ends_with(form) &&
                     std::find(compressed.begin(), compressed.end(), form) == compressed.end();
            }))
      continue;
    const auto found = tree_.resolve(path);
    if (found && counted.insert(found->path).second)
      bytes += found->bytes;
  }
  return bytes;
}

// What copy_file and copy_exec copy: the paths each copied once, the
// programs whose libraries have been added, and the folders the libraries
// are looked for in.
struct InitramfsSources::Copying {
  // Each file counted, by the place it lands at (CopiedFile::to) and its
  // path.
  std::set<std::pair<std::string, std::string>> counted;
  // The place the copies being counted land at.
  std::string to;
  std::set<std::string> linked;
  std::vector<std::string> folders;
  bool every_library = false;
  std::int64_t bytes = 0;
  std::size_t lookups = 0;
  bool spent() const { return lookups > kMostLookups; }
};

// The tags of a copy the archive's listing is searched for.
constexpr unsigned kCopiedFile = 1, kCopiedProgram = 2;

// What the words of hooks name, each file once: the plain paths looked up,
// the patterns and the words worked out at run time searched for together
// in the archive's names, and the folders copied whole with every file
// below them. Each word nothing bounds (the lines of a file the hook makes,
// a variable it never assigns) is taken for a program on the hook's PATH
// that nothing else copies, the largest first: it may name any file, and
// counting the largest of the archive would refuse a system for one big
// file that no hook copies.
std::int64_t InitramfsSources::copied_bytes(const ModuleScripts& scripts) const {
  // Where the archive's names could not all be listed, any file may be one
  // a copied word names.
  const bool copies = !scripts.copies().empty() || scripts.copies_unknown();
  if (scripts.copies_every_file() || (copies && listing_.overflowed()))
    return all_files_;
  auto folders = library_folders();
  if (!folders)
    return all_files_;
  Copying copying{.folders = std::move(*folders)};
  // A file counts once at each place the hooks put it.
  std::map<std::string, std::vector<const CopiedFile*>> places;
  for (const CopiedFile& copied : scripts.copies())
    places[copied.to].push_back(&copied);
  std::size_t tried = 0;
  for (const auto& [to, copies] : places) {
    copying.to = to;
    ListingSearch search;
    bool sought = false;
    for (const CopiedFile* copied : copies)
      sought = copy_candidates(*copied, search, copying) || sought;
    if (sought)
      tried += search.run(listing_, kMostTries - std::min(tried, kMostTries),
                          [&](const std::string& path, unsigned tags) {
                            if (const auto file = tree_.resolve(path); file && !copying.spent())
                              copy(*file, (tags & kCopiedProgram) != 0, copying);
                          });
    if (tried > kMostTries || copying.spent())
      return all_files_;
  }
  copying.to.clear();
  copy_any_programs(scripts.unknown_copies(), scripts.unknown_programs(), copying);
  return copying.spent() ? all_files_ : copying.bytes;
}

// A plain path is looked up, and where it names a folder copied whole,
// every file below it searched for; a pattern or a word worked out at run
// time is searched for, with the folders of its plain start reached through
// the archive's links, as the shell reaches them.
bool InitramfsSources::copy_candidates(const CopiedFile& copied, ListingSearch& search,
                                       Copying& copying) const {
  const unsigned tag = copied.program ? kCopiedProgram : kCopiedFile;
  std::string_view path = copied.path;
  while (path.starts_with('/'))
    path.remove_prefix(1);
  const auto real = [&](std::string_view folder) {
    return folder.empty() ? std::string()
                          : tree_.follow_symbolic(folder).value_or(std::string(folder));
  };
  if (!copied.whole && copied.found != FindTests{}) {
    search.add_below_if(
        real(path), [tests = copied.found](std::string_view below) { return tests.prints(below); },
        tag);
    return true;
  }
  if (!copied.whole) {
    search.add_below(real(path), copied.ending, tag);
    return true;
  }
  const std::size_t pattern = path.find_first_of("*?[");
  if (pattern == std::string_view::npos) {
    if (++copying.lookups > kMostLookups)
      return false;
    if (const auto file = tree_.resolve(path)) {
      copy(*file, copied.program, copying);
      return false;
    }
    if (copied.tree)
      search.add_below(real(path), "", tag);
    return copied.tree;
  }
  const std::size_t plain = path.rfind('/', pattern);
  const std::string found = plain == std::string_view::npos
                                ? std::string(path)
                                : real(path.substr(0, plain)) + std::string(path.substr(plain));
  if (copied.tree)
    search.add_tree(found, tag);
  else
    search.add_pattern(found, tag);
  return true;
}

// The largest programs on the hook's PATH that nothing else copies, one for
// each word nothing bounds, those copy_exec copies first, with their
// libraries.
void InitramfsSources::copy_any_programs(std::size_t words, std::size_t programs,
                                         Copying& copying) const {
  if (words == 0)
    return;
  std::vector<ArchiveTree::File> found;
  std::set<std::string> looked_in, seen;
  for (const std::string_view folder : ModuleScripts::kHookPath) {
    const std::string relative(folder.substr(1));
    const std::string real = tree_.follow_symbolic(relative).value_or(relative);
    if (!looked_in.insert(real).second)
      continue;
    copying.lookups += listing_.each_matching(real + "/*", [&](const std::string& path) {
      if (++copying.lookups > kMostLookups)
        return;
      auto file = tree_.resolve(path);
      if (file && seen.insert(file->path).second)
        found.push_back(std::move(*file));
    });
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(b.bytes, a.path) < std::tie(a.bytes, b.path);
  });
  std::size_t given = 0;
  for (const ArchiveTree::File& file : found) {
    if (given == words || copying.spent())
      return;
    if (copying.counted.contains({std::string(), file.path}))
      continue;
    copy(file, given < programs, copying);
    ++given;
  }
}

// Each file once; with a program, the libraries ldd lists for it and what
// they need in turn: looked for in the folders the object names ($ORIGIN its
// own), then in the dynamic linker's, each found counted; libgcc_s beside
// libpthread, which copy_exec adds for the threads' library; the program's
// interpreter. Where what a program needs cannot be read, every file of the
// linker's folders. A damaged program may need a great many libraries, in a
// great many folders: past kMostLookups nothing more is looked up.
void InitramfsSources::copy(const ArchiveTree::File& file, bool program, Copying& copying) const {
  // The file lands where the copy puts it, the libraries it needs at their
  // own paths.
  std::vector<std::pair<ArchiveTree::File, bool>> pending{{file, true}};
  const auto add = [&](std::string path) {
    if (++copying.lookups > kMostLookups)
      return;
    while (path.starts_with('/'))
      path.erase(0, 1);
    if (auto found = tree_.resolve(path))
      pending.emplace_back(std::move(*found), false);
  };
  while (!pending.empty() && !copying.spent()) {
    const auto [next, copied] = std::move(pending.back());
    pending.pop_back();
    // The microcode a hook puts before the image (prepend_earlyinitramfs)
    // is counted as the early archive, once; copied into the image, it
    // counts there as any file, at each place.
    if (copying.counted.insert({copied ? copying.to : std::string(), next.path}).second &&
        !(is_microcode(next.path) && copied && hook_form::in_early_archive(copying.to)))
      copying.bytes += next.bytes;
    if (!program || !copying.linked.insert(next.stored).second)
      continue;
    const auto found = libraries_.find(std::hash<std::string>{}(next.stored));
    if ((found == libraries_.end() && libraries_overflowed_) ||
        (found != libraries_.end() && !found->second.readable)) {
      if (!std::exchange(copying.every_library, true)) {
        for (const std::string& folder : copying.folders) {
          if (copying.spent())
            return;
          copying.lookups += listing_.each_matching(folder + "/*", add);
        }
      }
      continue;
    }
    if (found == libraries_.end())
      continue;
    const Libraries& libraries = found->second;
    std::vector<std::string> folders;
    const std::string origin = next.path.substr(0, next.path.rfind('/') + 1);
    for (std::string folder : libraries.folders) {
      for (const std::string_view word : {"${ORIGIN}", "$ORIGIN"}) {
        if (folder.starts_with(word)) {
          folder = origin + folder.substr(word.size());
          break;
        }
      }
      folders.push_back(std::move(folder));
    }
    folders.insert(folders.end(), copying.folders.begin(), copying.folders.end());
    copying.lookups += folders.size();
    for (const std::uint32_t id : libraries.needed) {
      if (copying.spent())
        return;
      const std::string& name = *library_names_[id];
      if (name.find('/') != std::string::npos) {
        add(name);
        continue;
      }
      for (const std::string& folder : folders) {
        const std::size_t before = pending.size();
        add(folder + "/" + name);
        if (pending.size() > before && name.starts_with("libpthread.so"))
          copying.lookups += listing_.each_matching(
              tree_.follow_symbolic(folder).value_or(folder) + "/libgcc_s.so.[1-9]", add);
      }
    }
    if (!libraries.interpreter.empty())
      add(libraries.interpreter);
  }
}

// The dynamic linker's folders: those ld.so.conf and its included files
// name, and the system's own, as the archive's links lead to them; none for
// more than kMostLookups, each of which would be looked in.
std::optional<std::vector<std::string>> InitramfsSources::library_folders() const {
  std::vector<std::string> folders;
  for (const auto& [path, text] : files_) {
    if (path != kLoaderConfig && !name_in(path, kLoaderConfigFolder).ends_with(".conf"))
      continue;
    for_each_line(text, [&](std::string_view line) {
      line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
      if (line.starts_with('/') && folders.size() <= kMostLookups)
        folders.emplace_back(line.substr(1, line.find_first_of(" \t=") - 1));
    });
  }
  for (const std::string_view folder : kLibraryFolders) {
    if (folder.find('*') == std::string_view::npos) {
      folders.emplace_back(folder);
      continue;
    }
    listing_.each_folder_matching(folder, [&](const std::string& found) {
      if (folders.size() <= kMostLookups)
        folders.push_back(found);
    });
  }
  if (folders.size() > kMostLookups)
    return std::nullopt;
  for (std::string& folder : folders) {
    while (folder.ends_with('/'))
      folder.pop_back();
    folder = tree_.follow_symbolic(folder).value_or(folder);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// The tree is archived and compressed as one file: the modules and the
// programs shrink by half at least with the compressors of Debian, the
// firmware not at all, as most of it is compressed or encrypted already.
InitramfsRoom InitramfsSources::room() const {
  const Settings chosen = settings();
  const bool halved = !unread_ && kHalving.contains(chosen.compress);
  // A damaged archive's files are let go: its plan takes every compressed
  // form of the firmware.
  const Plan taking = plan(chosen);
  const std::int64_t copied = unread_ ? all_files_ : copied_bytes(taking.scripts);
  // update-initramfs makes an image for each kernel: past kMostKernels, as
  // only a damaged archive holds them, each is counted whole, without the
  // work of looking up what it takes.
  const auto images = std::count_if(kernels_.begin(), kernels_.end(), [](const auto& entry) {
    return entry.second.image && entry.second.modules_folder;
  });
  const bool whole = unread_ || static_cast<std::size_t>(images) > kMostKernels;
  const std::int64_t every_firmware = whole ? all_firmware(taking.compressed) : 0;
  InitramfsRoom room;
  for (const auto& [version, kernel] : kernels_) {
    if (!kernel.image || !kernel.modules_folder)
      continue;
    std::vector<const Module*> modules;
    if (whole) {
      for (const auto& [path, module] : kernel.modules)
        modules.push_back(&module);
    } else {
      modules = taken_modules(kernel, taking);
    }
    std::int64_t programs_and_modules = kProgramsAndHooks;
    for (const Module* module : modules)
      programs_and_modules += module->bytes;
    const std::int64_t firmware =
        whole ? every_firmware : firmware_bytes(version, kernel, modules, taking);
    room.scratch =
        std::max(room.scratch, 2 * (programs_and_modules + firmware + copied) + microcode_);
    room.images +=
        microcode_ + firmware + copied + (halved ? programs_and_modules / 2 : programs_and_modules);
  }
  return room;
}

void InitramfsSources::keep(std::size_t added, std::size_t dropped) {
  kept_ = kept_ - std::min(dropped, kept_) + added;
  if (kept_ > kMostKept)
    unread_ = true;
}

// Nothing more is kept, and what was kept is let go: the room is counted
// whole.
void InitramfsSources::give_up() {
  unread_ = true;
  files_.clear();
  for (auto& [version, kernel] : kernels_) {
    std::string().swap(kernel.dependencies);
    std::string().swap(kernel.aliases);
    std::string().swap(kernel.softdeps);
    kernel.builtin_firmware.reset();
    for (auto& [path, module] : kernel.modules)
      module.firmware.reset();
  }
  kept_ = 0;
}

}  // namespace tevra_installer
