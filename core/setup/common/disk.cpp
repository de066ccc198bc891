#include "core/setup/common/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/archive/apt_sources.h"
#include "core/disk/device/system_state.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/disk/structures.h"
#include "core/file_io.h"
#include "core/hidden_passwords.h"
#include "core/logs/logger.h"
#include "core/repositories/addresses.h"
#include "core/repositories/check_activity.h"
#include "core/repositories/debootstrap_check.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/setup/common/finishing.h"
#include "core/setup/common/room.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// A mount point of the mount table with its octal escapes (\040 for a blank)
// turned back into characters.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string normalized(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

// A mount point of the layout: absolute and without "..", so that it stays
// inside the target.
void check_mountpoint(const std::string& mountpoint) {
  const fs::path path(mountpoint);
  if (!path.is_absolute() ||
      std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; }))
    throw TranslatableError(
        {deferredtr("Invalid mount point \"{mountpoint}\""), {{"mountpoint", mountpoint}}});
}

std::size_t depth(const std::string& mountpoint) {
  const std::string text = normalized(mountpoint);
  return text == "/" ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
}

// The repository, when its address can stand in a line of a sources list
// as an address and nothing more; otherwise the refusal, with {url}, is thrown.
const Repository& usable(const Repository& repository, std::string refusal) {
  if (!repository.is_usable_source())
    throw TranslatableError({std::move(refusal), {{"url", without_passwords(repository.url)}}});
  return repository;
}

const Repository& usable_source(const Repository& repository) {
  return usable(repository, deferredtr("Invalid package source \"{url}\""));
}

// A repository debootstrap fetches from: it knows "http://", "https://",
// "ftp://" and "file:" addresses (its just_get), while the check before the
// disks fetches through apt, which knows more ("copy:"). Its "file://host/"
// form reads the folder after the host, so the path must be absolute.
const Repository& usable_debootstrap(const Repository& repository) {
  usable(repository, deferredtr("Invalid debootstrap repository \"{url}\""));
  const std::string scheme = repository.scheme();
  const auto refuse = [&](std::string reason) {
    throw TranslatableError(
        {deferredtr("The debootstrap repository \"{url}\" cannot be used: {reason}"),
         {{"url", without_passwords(repository.url)}},
         {{"reason", DeferredText{std::move(reason)}}}});
  };
  if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "file")
    refuse(deferredtr("debootstrap fetches only from http, https, ftp and file addresses"));
  if (scheme == "file" && !repository.path().starts_with('/'))
    refuse(
        deferredtr("debootstrap reads a file address only with an absolute path "
                   "(file:///folder)"));
  return repository;
}

// Whether the installed system's apt reads the debootstrap repository: it is
// one of the package sources, whose lines make_chroot writes, or without
// any, debootstrap's own line for an http or https mirror stays. debootstrap
// leaves the InRelease it took in the target's lists, which apt then reads
// at every command.
bool installed_apt_reads(const Repository& debootstrap, const std::string& suite) {
  const auto& sources = SettingsManager::disk->sources;
  if (sources.empty())
    return debootstrap.scheme().starts_with("http");
  const std::string file = release_file(debootstrap, suite);
  return std::any_of(sources.begin(), sources.end(), [&](const Repository& source) {
    return source.is_usable_source() && release_file(source, suite) == file;
  });
}

[[noreturn]] void refuse_debootstrap(const Repository& repository, DeferredText reason) {
  throw TranslatableError(
      {deferredtr("The debootstrap repository \"{url}\" cannot be used: {reason}"),
       {{"url", without_passwords(repository.url)}},
       {{"reason", std::move(reason)}}});
}

[[noreturn]] void refuse_sources(DeferredText reason) {
  throw TranslatableError({deferredtr("The installed system's apt cannot use its package "
                                      "sources: {reason}"),
                           {},
                           {{"reason", std::move(reason)}}});
}

// apt's own words, one a line, after a line feed; nothing where it said
// none.
std::string apt_words(const AptUpdate& update) {
  return update.messages.empty() ? std::string() : "\n" + join(update.messages, "\n");
}

bool has_package_list(const AptUpdate& update, const Repository& repository,
                      const std::string& suite, const std::string& architecture) {
  const std::string address = repository_address(repository);
  // A component whose packages are all "Architecture: all" may come in its
  // binary-all list alone, with an empty one for the machine.
  return std::any_of(update.lists.begin(), update.lists.end(), [&](const AptPackageList& list) {
    return same_repository(list.repository, address) && list.suite == suite &&
           list.component == DiskInstall::COMPONENT &&
           (list.architecture == architecture || list.architecture == "all");
  });
}

std::string source_line(const Repository& repository, const std::string& suite) {
  usable_source(repository);
  return "deb " + repository_address(repository) + " " + suite + " " + DiskInstall::COMPONENT;
}

// Where the installed system's apt finds the logins of the package sources
// the installer wrote: readable by root alone, unlike the sources list.
constexpr const char* kSourceLogins = "/etc/apt/auth.conf.d/tevra-installer.conf";

// A sources list whose "deb" lines name their addresses without a user and
// password, and the lines of apt's credentials file that hold those.
struct SourcesAndLogins {
  std::string sources;
  std::string logins;
};

SourcesAndLogins without_logins(std::string_view sources) {
  SourcesAndLogins out;
  while (!sources.empty()) {
    const std::size_t end = std::min(sources.find('\n'), sources.size());
    std::string line(sources.substr(0, end));
    sources.remove_prefix(std::min(end + 1, sources.size()));
    for (const std::string_view kind : {"deb ", "deb-src "}) {
      if (!line.starts_with(kind))
        continue;
      std::size_t from = kind.size();
      while (from < line.size() && line[from] == ' ')
        ++from;
      const std::size_t to = std::min(line.find(' ', from), line.size());
      if (const auto login = address_login(std::string_view(line).substr(from, to - from))) {
        std::string machine = login->address;
        while (machine.ends_with('/'))
          machine.pop_back();
        out.logins +=
            "machine " + machine + " login " + login->login + " password " + login->password + "\n";
        line.replace(from, to - from, login->address);
      }
    }
    out.sources += line;
    out.sources += '\n';
  }
  return out;
}

// Writes the installed system's sources list, each source's login moved
// into apt's credentials file, a new file that only root reads.
void write_sources(const Chroot& chroot, std::string_view sources) {
  const SourcesAndLogins split = without_logins(sources);
  if (!split.logins.empty()) {
    chroot.create_directories(fs::path(kSourceLogins).parent_path().string());
    chroot.remove_file(kSourceLogins);
    const FileDescriptor out(chroot.open_in_root(
        kSourceLogins, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (::fchmod(out.get(), 0600) != 0)
      throw_errno(chroot.path(kSourceLogins));
    write_all(out.get(), split.logins, chroot.path(kSourceLogins));
  }
  chroot.replace_file("/etc/apt/sources.list", split.sources);
}

// debootstrap names the lists it fetches after the mirror's address without
// its scheme, "/" turned into "_": with a login, the user's part heads the
// name. Each such list takes the name the address without the login gives.
void rename_debootstrap_lists(const Chroot& chroot, const std::string& address) {
  const auto login = address_login(address);
  if (!login)
    return;
  const auto name_of = [](std::string_view mirror) {
    std::string name(mirror.substr(mirror.find("://") + 3));
    std::replace(name.begin(), name.end(), '/', '_');
    return name + "_";
  };
  const std::string with = name_of(address), without = name_of(login->address);
  const std::string lists = "/var/lib/apt/lists";
  for (const std::string& name : chroot.list_folder(lists)) {
    if (!name.starts_with(with))
      continue;
    const std::string renamed = without + name.substr(with.size());
    const FileDescriptor folder(chroot.open_in_root(lists, O_PATH | O_DIRECTORY));
    if (::renameat2(folder.get(), name.c_str(), folder.get(), renamed.c_str(), RENAME_NOREPLACE) !=
            0 &&
        !(errno == EEXIST && ::unlinkat(folder.get(), name.c_str(), 0) == 0))
      throw_errno(chroot.path(lists + "/" + name));
  }
}

}  // namespace

std::string DiskInstall::suite() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("VERSION_CODENAME=", 0) == 0) {
      std::string value = line.substr(17);
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
          }))
        return value;
    }
  }
  throw TranslatableError(
      {deferredtr("The running system names no release code name in /etc/os-release")});
}

std::string DiskInstall::deb_arch() {
  utsname u{};
  ::uname(&u);
  const std::string machine = u.machine;
  if (machine == "x86_64")
    return "amd64";
  if (machine == "aarch64")
    return "arm64";
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
    return "i386";
  return machine;
}

bool DiskInstall::booted_by_uefi() const {
  return Utils::booted_by_uefi(efi_firmware);
}

std::string DiskInstall::grub_package() const {
  const std::string arch = deb_arch();
  if (booted_by_uefi())
    return arch == "i386" ? "grub-efi-ia32" : "grub-efi-" + arch;
  return "grub-pc";
}

std::string DiskInstall::kernel_package() {
  const std::string arch = deb_arch();
  return arch == "i386" ? "linux-image-686-pae" : "linux-image-" + arch;
}

std::vector<std::string> DiskInstall::common_base_packages() {
  return {
      kernel_package(),
      "initramfs-tools",
      "systemd-sysv",
      // The system bus, and logind on it: the power button, hostnamectl and
      // the users' sessions.
      "dbus",
      "libpam-systemd",
      "locales",
      "keyboard-configuration",
      "console-setup",
      "sudo",
      "tzdata",
  };
}

std::vector<std::string> DiskInstall::base_packages() const {
  std::vector<std::string> packages = common_base_packages();
  packages.push_back(grub_package());
  // debootstrap adds the certificates for an https mirror alone; without
  // them the installed system's apt fetches nothing from an https source.
  const auto& sources = SettingsManager::disk->sources;
  if (std::any_of(sources.begin(), sources.end(), [](const Repository& source) {
        return source.is_usable_source() && source.scheme() == "https";
      }))
    packages.push_back("ca-certificates");
  return packages;
}

bool DiskInstall::has_boot_loader(const std::function<bool(const std::string&)>& installed) const {
  const std::string package = grub_package();
  return installed(package) || installed(package + "-bin");
}

bool DiskInstall::lacks_kernel_or_boot_loader(
    const std::function<bool(const std::string&)>& installed) const {
  return !installed(kernel_package()) || !has_boot_loader(installed);
}

bool DiskInstall::reads_package_sources() const {
  const std::vector<std::string> included = base_packages();
  return lacks_kernel_or_boot_loader([&](const std::string& package) {
    return std::find(included.begin(), included.end(), package) != included.end();
  });
}

std::vector<std::string> DiskInstall::mounts_below_target() const {
  const std::string root = normalized(chroot.chroot());
  std::vector<std::string> found;
  std::ifstream table(mount_table);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, mountpoint;
    if (!(fields >> device >> mountpoint))
      continue;
    mountpoint = unescape_mount_field(mountpoint);
    if (mountpoint == root || mountpoint.rfind(root + "/", 0) == 0)
      found.push_back(mountpoint);
  }
  return found;
}

void DiskInstall::mount_in_target(const std::vector<std::string>& arguments,
                                  const std::string& mountpoint) const {
  FileDescriptor folder(chroot.open_mount_point(mountpoint));
  // mount(8) would resolve a path again on the running system; the folder's
  // descriptor, named through /proc and not canonicalised, is the very folder
  // found inside the root.
  std::vector<std::string> argv{"mount", "--no-canonicalize"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder.get()));
  runner(argv, {.logged_command = shell_join(argv) + " # " + shell_quote(chroot.path(mountpoint))});
}

void DiskInstall::unmount_all() const {
  // Also on the way out of a run refused for its target: below /dev, say,
  // lie the running system's own mounts.
  check_target();
  std::optional<TargetLock> for_the_call;
  if (!target_lock_)
    for_the_call.emplace(chroot.chroot());
  auto mounts = mounts_below_target();
  std::reverse(mounts.begin(), mounts.end());
  for (const auto& mountpoint : mounts) {
    // A program that still holds a file there must not keep the disk from
    // being released: the lazy form detaches it at once.
    if (runner({"umount", mountpoint}, {.expect_success = false}).is_fail())
      runner({"umount", "--lazy", mountpoint}, {.expect_success = false});
  }
}

void DiskInstall::check_target() const {
  if (auto problem = target_path_problem(chroot.chroot()))
    throw TranslatableError(std::move(*problem));
}

void DiskInstall::lock_target() {
  if (!target_lock_)
    target_lock_.emplace(chroot.chroot());
}

void DiskInstall::create_partitions() {
  check_target();
  // Mounts there now are an earlier run's only while no installation holds
  // the target.
  lock_target();
  if (!mounts_below_target().empty()) {
    Logger::log("Unmounting what an earlier installation left under " + chroot.chroot());
    unmount_all();
  }
  auto& layout = *SettingsManager::disk_layout;
  if (auto error = layout.validate())
    throw TranslatableError(std::move(*error));
  Logger::log("Applying the disk layout");
  layout.current_system_state()->apply_changes();
}

void DiskInstall::mount_partitions() {
  auto partitions = SettingsManager::disk_layout->get_mounting_partitions();
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const MountData& a, const MountData& b) {
                     return depth(a.mountpoint) < depth(b.mountpoint);
                   });
  if (partitions.empty() || normalized(partitions.front().mountpoint) != "/")
    throw TranslatableError({deferredtr("The disk layout has no root file system")});
  fs::create_directories(chroot.chroot());
  check_target();
  for (const auto& partition : partitions) {
    check_mountpoint(partition.mountpoint);
    chroot.create_directories(partition.mountpoint);
    mount_in_target({partition.target}, partition.mountpoint);
  }
}

void DiskInstall::check_sources() const {
  for (const auto& source : SettingsManager::disk->sources)
    usable_source(source);
}

void DiskInstall::check_before_disks() {
  check_target();
  lock_target();
  if (const auto& layout = SettingsManager::disk_layout.shared()) {
    // A layout refused when it was chosen leaves no state to write.
    if (!layout->current_system_state() && layout->refusal())
      throw TranslatableError(*layout->refusal());
    if (auto problem = layout->boot_problem(booted_by_uefi()))
      throw TranslatableError(std::move(*problem));
  }
  check_sources();
}

void DiskInstall::check_settings() {
  check_before_disks();
  usable_debootstrap(SettingsManager::disk->debootstrap);
  check_room_for_debootstrap(layout_file_systems());
}

std::optional<std::string> DiskInstall::sources_list() const {
  const auto& sources = SettingsManager::disk->sources;
  if (sources.empty())
    return std::nullopt;
  const std::string release = suite();
  std::string text = "# The package sources chosen at installation\n";
  for (const auto& source : sources)
    text += source_line(source, release) + "\n";
  return text;
}

void DiskInstall::check_repositories(bool sources_read) const {
  const Repository& repository = usable_debootstrap(SettingsManager::disk->debootstrap);
  const std::string release = suite();
  const DebootstrapKeyring keyring = debootstrap_keyring(release);
  if (keyring.missing)
    refuse_debootstrap(repository, *keyring.missing);
  const ActivityShown shown;
  // The bootstrapped system's apt trusts the keys of its archive keyring
  // package, which debootstrap checked the same distribution with, and
  // keeps debootstrap's own line where the installer writes none: the
  // mirror's where it is http or https, else the script's default mirror.
  // Its sandbox is made before anything is fetched: a machine that cannot
  // make it learns so at once.
  std::optional<AptRootSetup> apt;
  std::vector<Repository> required = SettingsManager::disk->sources;
  if (sources_read || installed_apt_reads(repository, release)) {
    apt = AptRootSetup{.trusted_keyrings = {keyring.path}, .sources_list = sources_list()};
    if (!apt->sources_list) {
      const std::optional<std::string> mirror = repository.scheme().starts_with("http")
                                                    ? repository_address(repository)
                                                    : debootstrap_default_mirror(release);
      apt->sources_list = mirror ? "deb " + *mirror + " " + release + " " + COMPONENT + "\n" : "";
      required.clear();
      if (mirror)
        required.emplace_back(*mirror);
    }
    with_local_repositories(*apt);
  }
  auto root = apt ? std::make_shared<PrivateAptRoot>(*apt) : nullptr;
  const DebootstrapDryRun dry_run = debootstrap_dry_run(
      {"--include=" + join(base_packages(), ",")}, release, repository_address(repository),
      {.timeout = fetch_timeout,
       .on_line = show_repositories_check_activity,
       .on_silence = show_repositories_check_silence});
  if (dry_run.problem)
    refuse_debootstrap(repository, *dry_run.problem);
  debootstrap_packages_ = dry_run.packages.size();
  if (!root)
    return;
  // debootstrap installs ca-certificates for an https mirror, and where the
  // installer includes it: this machine's certificates stand in for its.
  const auto& packages = dry_run.packages;
  if (std::find(packages.begin(), packages.end(), "ca-certificates") != packages.end())
    root->add_ca_certificates("/etc/ssl/certs/ca-certificates.crt");
  check_with_apt(std::move(root), required);
}

namespace {

// The bytes of a small file that a check reads, for a key that changes
// where they do; a file too large to keep so, or that cannot be read, is
// told by its identity.
std::string file_key(const std::string& path) {
  constexpr std::int64_t kLargest = 16 << 20;
  const FileIdentity identity = file_identity(path);
  if (!identity.exists || identity.size > kLargest)
    return identity.text();
  try {
    const std::string bytes = read_whole_file(path);
    return std::to_string(bytes.size()) + ":" + bytes;
  } catch (const std::exception&) {
    return identity.text();
  }
}

// Every file of a folder of debootstrap's by its bytes: a suite's script
// sources others there (debian-common).
std::string folder_key(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string key = folder.string() + (error ? " " + error.message() : "");
  for (const std::string& name : names)
    key += "\n" + name + " " + file_key((folder / name).string());
  return key;
}

// What a local repository holds for the suite as apt reads it: its signed
// files by their bytes, every file and folder below them by its identity
// (the lists, Release.gpg, and who may read each: a change of its mode
// changes its ctime), and who may pass the folders on the way there.
std::string local_repository_key(const fs::path& repository, const std::string& release) {
  constexpr int kMostEntries = 100000;
  const fs::path dists = repository / "dists" / release;
  std::string key = file_key(dists / "InRelease") + "\n" + file_key(dists / "Release");
  fs::path at;
  for (const auto& part : fs::absolute(dists).lexically_normal()) {
    at /= part;
    struct stat st {};
    key += "\n" + at.string() + " ";
    key += ::stat(at.c_str(), &st) != 0
               ? std::string("-")
               : std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                     std::to_string(st.st_gid);
  }
  int entries = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(dists, error), end; !error && entry != end;
       entry.increment(error)) {
    // Past so many the key is one no other check had: the check runs.
    if (++entries > kMostEntries) {
      key += "\n" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
      break;
    }
    key += "\n" + entry->path().string() + " " + file_identity(entry->path().string()).text();
  }
  if (error)
    key += "\n" + error.message();
  return key;
}

}  // namespace

std::string DiskInstall::repositories_read(bool sources_read) const {
  const std::string release = suite();
  const auto& disk = *SettingsManager::disk;
  std::string read = "debootstrap " + disk.debootstrap.url + "\nsuite " + release + "\ninclude " +
                     join(base_packages(), ",") + "\nsources " + sources_list().value_or("-") +
                     "\nread " + (sources_read ? "yes" : "no");
  const char* scripts = std::getenv("DEBOOTSTRAP_DIR");
  const std::string folder = scripts && *scripts ? scripts : "/usr/share/debootstrap";
  read += "\nscripts " + folder + "\n" + folder_key(fs::path(folder) / "scripts") + "\n" +
          file_key(folder + "/functions");
  const DebootstrapKeyring keyring = debootstrap_keyring(release);
  read += "\nkeyring " + keyring.path + "\n" + file_key(keyring.path);
  std::vector<Repository> local = disk.sources;
  local.push_back(disk.debootstrap);
  for (const Repository& repository : local) {
    if (repository.is_valid() && (repository.is_local() || repository.scheme() == "copy"))
      read += "\nlocal " + local_repository_key(repository.path(), release);
  }
  return read;
}

void DiskInstall::with_local_repositories(AptRootSetup& setup) const {
  for (const Repository& source : SettingsManager::disk->sources) {
    if (source.is_valid() && (source.scheme() == "file" || source.scheme() == "copy"))
      setup.local_repositories.emplace_back(source.path());
  }
}

void DiskInstall::check_with_apt(std::shared_ptr<PrivateAptRoot> root,
                                 const std::vector<Repository>& required) const {
  const ActivityShown shown;
  const AptUpdate update = root->update({.language = Translator::current_locale(),
                                         .on_line = show_repositories_check_activity,
                                         .on_silence = show_repositories_check_silence,
                                         .timeout = fetch_timeout});
  // Each refusal says too what the person may mend beyond the sources.
  const auto refuse = [&update](DeferredText reason) {
    for (const DeferredText& note : update.notes)
      reason = {deferredtr("{reason}\nWhat may be to blame: {note}"),
                {},
                {{"reason", std::move(reason)}, {"note", note}}};
    refuse_sources(std::move(reason));
  };
  if (update.stopped)
    refuse(*update.stopped);
  if (update.code != 0)
    refuse({deferredtr("apt-get update fails (status {status}):{apt}"),
            {{"status", std::to_string(update.code)}, {"apt", apt_words(update)}}});
  const std::string release = suite(), architecture = deb_arch();
  for (const Repository& repository : required) {
    if (!has_package_list(update, repository, release, architecture))
      refuse({deferredtr("apt-get update fetches no package list of the component "
                         "\"{component}\" for {architecture} from \"{url}\" "
                         "{suite}{apt}"),
              {{"component", COMPONENT},
               {"architecture", architecture},
               {"url", without_passwords(repository.url)},
               {"suite", release},
               {"apt", apt_words(update)}}});
  }
  if (required.empty() && update.lists.empty())
    refuse({deferredtr("apt-get update fetches no package list at all{apt}"),
            {{"apt", apt_words(update)}}});
  checked_apt_ = std::move(root);
}

void DiskInstall::debootstrap() {
  // debootstrap writes the address into the target's sources list, for an
  // http or https mirror.
  const Repository& repository = usable_debootstrap(SettingsManager::disk->debootstrap);
  // The kernel's package scripts would build an initramfs now and again for
  // every later package; finalize builds it once.
  const std::string address = repository_address(repository);
  run_debootstrap({"--include=" + join(base_packages(), ","), suite(), chroot.chroot(), address},
                  StartSettings{.env = {{"INITRD", "No"}}}, debootstrap_packages_);
  // What the installed system keeps of debootstrap's run names the mirror
  // without its login: its log, the lists it fetched and the sources list
  // it wrote, which stays where the installer has none.
  if (!address_login(address))
    return;
  const std::string log = "/var/log/bootstrap.log";
  if (chroot.file_type(log) == fs::file_type::regular) {
    std::string hidden;
    for (const std::string& line : chroot.readfile(log))
      hidden += without_passwords(line);
    chroot.replace_file(log, hidden);
  }
  rename_debootstrap_lists(chroot, address);
  const std::string sources = "/etc/apt/sources.list";
  if (chroot.file_type(sources) == fs::file_type::regular)
    write_sources(chroot, join(chroot.readfile(sources), ""));
}

void DiskInstall::make_chroot() {
  for (const char* folder : {"/dev", "/dev/pts", "/proc", "/sys", "/run"}) {
    chroot.create_directories(folder);
    mount_in_target({"--bind", folder}, folder);
    // Mounts made inside the target must not travel back to the running
    // system. The folder is opened again: only now is it the bound one.
    mount_in_target({"--make-rslave"}, folder);
  }
  if (booted_by_uefi() && fs::is_directory(efi_firmware / "efivars")) {
    mount_in_target({"-t", "efivarfs", "efivarfs"}, "/sys/firmware/efi/efivars");
  }

  chroot.create_file(
      POLICY_FILE,
      "#!/bin/sh\n# Set up by the installer: no services start while it works.\nexit 101");
  chroot.set_mode(POLICY_FILE, 0755);

  std::ifstream resolv("/etc/resolv.conf");
  if (resolv) {
    std::stringstream content;
    content << resolv.rdbuf();
    const char* resolver = "/etc/resolv.conf";
    LaidResolver laid{.ours = content.str()};
    switch (chroot.file_type(resolver)) {
      case fs::file_type::symlink:
        laid.link = chroot.link_text(resolver);
        chroot.remove_file(resolver);
        break;
      case fs::file_type::regular:
        laid.content = join(chroot.readfile(resolver), "");
        break;
      default:
        break;
    }
    chroot.replace_file(resolver, laid.ours);
    laid_resolver_ = std::move(laid);
  }

  if (const auto text = sources_list())
    write_sources(chroot, *text);
  // What the check before the disks fetched is current: the installed
  // system's apt-get update then fetches nothing again.
  if (checked_apt_) {
    const std::string lists = "/var/lib/apt/lists";
    chroot.create_directories(lists);
    checked_apt_->copy_lists([&](const std::string& name, int in) {
      FileDescriptor out(
          chroot.open_in_root(lists + "/" + name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644));
      copy_all(in, out.get(), name);
    });
  }
}

void DiskInstall::lay_back_resolver() {
  if (!laid_resolver_)
    return;
  const LaidResolver laid = *std::exchange(laid_resolver_, std::nullopt);
  const char* resolver = "/etc/resolv.conf";
  // A package installed since may have laid a resolver of its own.
  if (chroot.file_type(resolver) != fs::file_type::regular ||
      join(chroot.readfile(resolver), "") != laid.ours)
    return;
  if (laid.content) {
    chroot.replace_file(resolver, *laid.content);
    return;
  }
  chroot.remove_file(resolver);
  if (laid.link)
    chroot.create_link(resolver, *laid.link);
}

void DiskInstall::install_fstab() {
  std::string text = "# <file system> <mount point> <type> <options> <dump> <pass>\n";
  for (const auto& entry : SettingsManager::disk_layout->get_fstab_data())
    text += fstab_line(entry) + "\n";
  chroot.replace_file("/etc/fstab", text);
}

void DiskInstall::setup_bootloader() {
  if (!has_boot_loader(
          [this](const std::string& package) { return chroot.is_installed(package); })) {
    chroot.apt_get_update();
    chroot.apt_get_install({grub_package()});
  }

  // A menu that stays a moment, so that another entry can be chosen.
  ConfigWriter grub(FilePath("/etc/default/grub"), chroot);
  grub.read();
  for (const std::string assignment : {"GRUB_TIMEOUT=5", "GRUB_TIMEOUT_STYLE=menu"}) {
    const std::string key = assignment.substr(0, assignment.find('=') + 1);
    grub.modify(
        [&](const std::string& line) -> std::optional<std::string> {
          if (line.rfind(key, 0) == 0)
            return assignment;
          return std::nullopt;
        },
        assignment);
  }
  grub.write();

  if (booted_by_uefi()) {
    const auto fstab = SettingsManager::disk_layout->get_fstab_data();
    if (std::none_of(fstab.begin(), fstab.end(),
                     [](const FstabData& entry) { return entry.mountpoint == "/boot/efi"; }))
      throw TranslatableError(
          {deferredtr("The machine started through UEFI, but the disk layout has no EFI system "
                      "partition mounted at /boot/efi")});
    const std::string arch = deb_arch();
    std::vector<std::string> argv{"grub-install",
                                  "--target=" + std::string(arch == "amd64"   ? "x86_64-efi"
                                                            : arch == "arm64" ? "arm64-efi"
                                                                              : "i386-efi"),
                                  "--efi-directory=/boot/efi", "--bootloader-id=tevralinux",
                                  // Firmware with an empty boot-entry store starts only the
                                  // removable path \EFI\BOOT\BOOTX64.EFI.
                                  "--force-extra-removable"};
    // Without EFI variables there is no boot-entry store to write to.
    if (!fs::is_directory(efi_firmware / "efivars"))
      argv.emplace_back("--no-nvram");
    run_in_target(argv);
    return;
  }

  const auto devices = SettingsManager::disk_layout->bootable_devices();
  if (devices.empty())
    throw TranslatableError({deferredtr("The disk layout marks no disk for the boot loader")});
  // A system archive may hold GRUB's programs without its folder.
  chroot.create_directories("/boot/grub");
  for (const auto& device : devices) {
    // The disk the firmware starts is its first drive; GRUB cannot always
    // tell that on its own (a disk behind a controller it does not know).
    chroot.create_file("/boot/grub/device.map", "(hd0) " + device);
    run_in_target({"grub-install", "--target=i386-pc", device});
  }
  chroot.remove_file("/boot/grub/device.map");
}

void DiskInstall::run_postinstall() {
  // The downloaded packages are of no use on the installed system.
  run_in_target({"apt-get", "clean"});
}

std::vector<std::string> DiskInstall::kernel_versions() const {
  std::vector<std::string> versions;
  for (const auto& name : chroot.list_folder("/lib/modules")) {
    if (chroot.file_type("/lib/modules/" + name) == fs::file_type::directory &&
        chroot.exists("/boot/vmlinuz-" + name))
      versions.push_back(name);
  }
  std::sort(versions.begin(), versions.end());
  return versions;
}

void DiskInstall::update_initramfs() const {
  const auto versions = kernel_versions();
  if (!versions.empty())
    report_work(deferredtr("Building the initramfs"));
  for (const auto& version : versions) {
    const bool exists = chroot.exists("/boot/initrd.img-" + version);
    // The room checked before the disks is the one where /var/tmp lies;
    // mkinitramfs would take any other folder TMPDIR names.
    run_in_target({"update-initramfs", exists ? "-u" : "-c", "-k", version},
                  {.spargs = StartSettings{.env = {{"TMPDIR", "/var/tmp"}}}});
    // The kernel's package made its /vmlinuz and /initrd.img links while
    // there was no initramfs yet; the link to the new one is made now.
    if (!exists && chroot.isfile("/usr/bin/linux-update-symlinks"))
      run_in_target({"linux-update-symlinks", "install", version, "/boot/vmlinuz-" + version});
  }
}

std::vector<std::string> DiskInstall::layout_devices() const {
  std::vector<std::string> devices;
  const auto& layout = SettingsManager::disk_layout.shared();
  if (!layout || !layout->current_system_state())
    return devices;
  std::error_code ec;
  const auto add = [&](const std::string& path) {
    if (fs::is_block_file(path, ec))
      devices.push_back(path);
  };
  for (const auto& device : layout->current_system_state()->devices_states()) {
    add(device->path());
    for (const auto& partition : device->partitions_states()) {
      if (!partition->is_free_space())
        add(partition->path());
    }
  }
  return devices;
}

// grub-mkconfig names the root file system by its UUID only where the link
// /dev/disk/by-uuid/<uuid> exists, which udev makes and a running system
// without udev lacks: the boot menu is written with a /dev of the target's
// own that holds the links, laid over the running system's for that
// program alone.
void DiskInstall::write_boot_menu() {
  const std::string dev = chroot.path("/dev");
  mount_in_target({"-t", "tmpfs", "-o", "mode=0755,size=1m", "tevra-dev"}, "/dev");
  fill_private_dev(dev, layout_devices(),
                   [this](const std::vector<std::string>& argv) { runner(argv, {}); });
  run_in_target({"grub-mkconfig", "-o", "/boot/grub/grub.cfg"});
  runner({"umount", dev}, {});
  check_root_by_uuid(chroot.readfile("/etc/fstab"), chroot.readfile("/boot/grub/grub.cfg"));
}

void DiskInstall::finalize() {
  update_initramfs();
  report_work(deferredtr("Writing the boot menu"));
  write_boot_menu();
  // Unmounting and sync write out what the page cache still holds of the
  // whole installation: on a slow disk that takes minutes too.
  report_work(deferredtr("Writing the data to the disks"));
  chroot.remove_file(POLICY_FILE);
  lay_back_resolver();
  safe_exec([this] { keep_logs_in_target(chroot, {Logger::log_file(), untar_log_file()}); });
  unmount_all();
  runner({"sync"}, {});
  if (SettingsManager::disk->reboot_after_install)
    Utils::reboot();
}

}  // namespace tevra_installer
