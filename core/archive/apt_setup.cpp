#include "core/archive/apt_setup.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "core/archive/apt_sources.h"
#include "core/beneath_root.h"
#include "core/file_io.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSourcesFile = "etc/apt/sources.list";
constexpr std::string_view kSourcesFolder = "etc/apt/sources.list.d/";
constexpr std::string_view kTrustedFile = "etc/apt/trusted.gpg";
constexpr std::string_view kTrustedFolder = "etc/apt/trusted.gpg.d/";
constexpr std::string_view kCaCertificates = "etc/ssl/certs/ca-certificates.crt";
constexpr std::string_view kDpkgArchitectures = "var/lib/dpkg/arch";
// Where key files lie by convention, and apt's own files.
constexpr std::string_view kKeptFolders[] = {"etc/apt/", "usr/share/keyrings/"};
constexpr std::string_view kKeyFolders[] = {kTrustedFolder, "etc/apt/keyrings/",
                                            "usr/share/keyrings/"};
// A link followed to a link, and so on: as many as the kernel follows.
constexpr int kLinksFollowed = 40;

bool in_folder(std::string_view path, std::string_view folder) {
  return path.starts_with(folder);
}

bool in_key_folder(std::string_view path) {
  return std::any_of(std::begin(kKeyFolders), std::end(kKeyFolders), [&](std::string_view folder) {
    return in_folder(std::string(path) + "/", folder);
  });
}

bool in_kept_folder(std::string_view path) {
  return std::any_of(std::begin(kKeptFolders), std::end(kKeptFolders),
                     [&](std::string_view folder) { return in_folder(path, folder); });
}

// Whether the file at the path is one of the folder's that apt reads as a
// list of sources.
bool is_sources_file_in(std::string_view path, std::string_view folder) {
  if (!in_folder(path, folder))
    return false;
  const std::string_view name = path.substr(folder.size());
  return name.find('/') == std::string_view::npos && is_apt_sources_file(name);
}

// The path a symbolic link at `path` leads to, as a path from the top: its
// "." and ".." parts resolved, never above the top (".." there stays there,
// as the kernel keeps it at "/").
std::string link_target(const std::string& path, const std::string& target) {
  std::vector<std::string> parts;
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    const std::size_t slash = path.rfind('/');
    std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
    while (!folder.empty()) {
      const std::size_t end = std::min(folder.find('/'), folder.size());
      parts.emplace_back(folder.substr(0, end));
      folder.remove_prefix(std::min(end + 1, folder.size()));
    }
  }
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
  }
  return join(parts, "/");
}

std::optional<std::uint32_t> group_id(const std::string& name) {
  if (name.empty())
    return std::nullopt;
  group entry{};
  group* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->gr_gid;
}

// The owner tar, run as root, gives what it unpacks: the user and group of
// those names on the machine, else the numbers the archive records.
std::pair<uid_t, gid_t> unpacked_owner(const MemberOwner& owner) {
  const auto account = Utils::machine_account(owner.user);
  return {
      static_cast<uid_t>(account ? account->uid : owner.uid),
      static_cast<gid_t>(group_id(owner.group).value_or(static_cast<std::uint32_t>(owner.gid)))};
}

}  // namespace

bool AptSetup::is_kept(const std::string& path) const {
  if (in_kept_folder(path) || path == kCaCertificates || path == kDpkgArchitectures)
    return true;
  // A named folder (a link to one led there) keeps what lies below it.
  for (std::size_t end = path.size(); end != std::string::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    if (named_.contains(path.substr(0, end)))
      return true;
  }
  return false;
}

void AptSetup::name(const std::string& path) {
  if (!path.empty() && !in_kept_folder(path))
    named_.insert(path);
}

bool AptSetup::is_sources_file(const std::string& path) const {
  if (path == kSourcesFile || is_sources_file_in(path, kSourcesFolder))
    return true;
  return std::any_of(sources_places_.begin(), sources_places_.end(), [&](const std::string& place) {
    return path == place || is_sources_file_in(path, place + "/");
  });
}

void AptSetup::read_sources_in(const std::set<std::string>& paths) {
  sources_places_.insert(paths.begin(), paths.end());
  keep(paths);
}

void AptSetup::keep(const std::set<std::string>& paths) {
  for (const auto& path : paths)
    name(path);
}

void AptSetup::add_member(const std::string& path, unsigned char type, const std::string& link,
                          const MemberOwner& owner) {
  if (!is_kept(path))
    return;
  if (members_.size() >= kMostMembers && !members_.contains(path)) {
    too_many_ = true;
    return;
  }
  // Whatever the path held before is gone; a file's data comes later.
  if (const auto found = members_.find(path); found != members_.end()) {
    kept_bytes_ -= found->second.kind == Kind::File ? found->second.bytes_or_target.size() : 0;
    members_.erase(found);
  }
  too_large_.erase(path);
  switch (type) {
    case '5':
      members_[path] = {.kind = Kind::Folder, .owner = owner};
      break;
    case '2': {
      std::string target = link_target(path, link);
      name(target);
      members_[path] = {.kind = Kind::Link,
                        .bytes_or_target = std::move(target),
                        .link_text = link,
                        .owner = owner};
      break;
    }
    case '1':
      name(link);
      members_[path] = {.kind = Kind::Link, .bytes_or_target = link, .hard = true, .owner = owner};
      break;
    case '0':
    case '\0':
    case '7':
      members_[path] = {.kind = Kind::File, .owner = owner};
      break;
    default:
      break;
  }
}

bool AptSetup::wants_data(const std::string& path, std::uint64_t size) {
  if (!is_kept(path))
    return false;
  if (size > largest_file(path) || kept_bytes_ + size > kLargestKept) {
    too_large_.insert(path);
    return false;
  }
  return true;
}

void AptSetup::start_data(const std::string& path) {
  current_ = path;
  members_[current_].bytes_or_target.clear();
}

void AptSetup::add_data(std::string_view piece) {
  members_[current_].bytes_or_target.append(piece);
  kept_bytes_ += piece.size();
}

void AptSetup::end_data() {
  // The key files an entry names are kept from now on, wherever they lie.
  if (is_sources_file(current_))
    add_named_keys(current_, members_[current_].bytes_or_target);
  current_.clear();
}

void AptSetup::add_named_keys(const std::string& path, std::string_view text) {
  for (const auto& entry : apt_source_entries(path, text)) {
    const auto keys = entry.signed_by ? parse_signed_by(*entry.signed_by) : std::nullopt;
    for (const auto& file : keys ? keys->files : std::vector<std::string>{}) {
      const std::string named = link_target({}, file);
      key_files_.insert(named);
      name(named);
    }
  }
}

const AptSetup::Member* AptSetup::resolved(const std::string& path) const {
  auto found = members_.find(path);
  for (int links = 0; found != members_.end() && found->second.kind == Kind::Link; ++links) {
    if (links == kLinksFollowed)
      return nullptr;
    found = members_.find(found->second.bytes_or_target);
  }
  return found == members_.end() ? nullptr : &found->second;
}

void AptSetup::finish(const std::function<bool(const std::string&)>& unpacked) {
  missing_.clear();
  // The files named, and where the links kept lead: the archive holds them,
  // but they came before what names them.
  std::set<std::string> wanted = key_files_;
  for (const auto& [path, member] : members_) {
    if (member.kind == Kind::Link)
      wanted.insert(member.bytes_or_target);
  }
  for (const auto& path : wanted) {
    if (!members_.contains(path) && unpacked(path))
      missing_.insert(path);
  }
  for (const auto& path : too_large_) {
    if (in_folder(path, "etc/apt/") || key_files_.contains(path))
      missing_.insert(path);
  }
}

std::uint64_t AptSetup::largest_file(const std::string& path) const {
  return in_folder(path, "etc/apt/") && !is_key_file(path) ? kLargestSetting : kLargestFile;
}

bool AptSetup::is_key_file(const std::string& path) const {
  if (path == kTrustedFile || key_files_.contains(path))
    return true;
  return std::any_of(std::begin(kKeyFolders), std::end(kKeyFolders),
                     [&](std::string_view folder) { return in_folder(path, folder); });
}

std::vector<std::string> AptSetup::foreign_architectures() const {
  const Member* file = resolved(std::string(kDpkgArchitectures));
  if (!file || file->kind != Kind::File)
    return {};
  return split_whitespace(file->bytes_or_target);
}

bool AptSetup::has_ca_certificates() const {
  const Member* file = resolved(std::string(kCaCertificates));
  return file && file->kind == Kind::File;
}

std::map<std::string, std::string> AptSetup::files() const {
  std::map<std::string, std::string> files;
  for (const auto& [path, member] : members_) {
    const Member* file = resolved(path);
    if (member.kind != Kind::Folder && file && file->kind == Kind::File)
      files.emplace(path, file->bytes_or_target);
  }
  return files;
}

std::vector<std::string> AptSetup::write_to(const fs::path& root,
                                            const WriteOptions& options) const {
  const bool as_root = ::geteuid() == 0;
  // The files a key file leads to through links are key files too.
  std::set<std::string> keys;
  for (const auto& [path, member] : members_) {
    if (!is_key_file(path))
      continue;
    std::string at = path;
    for (int links = 0; links <= kLinksFollowed && keys.insert(at).second; ++links) {
      const auto found = members_.find(at);
      if (found == members_.end() || found->second.kind != Kind::Link)
        break;
      at = found->second.bytes_or_target;
    }
  }
  const auto own = [&](int fd, const fs::path& at, const std::string& path, const Member& member) {
    // A set-id file laid where any user of this machine may pass would run
    // with its owner's rights here; apt needs no such bit.
    unsigned mode = member.owner.mode & 01777;
    auto [uid, gid] = unpacked_owner(member.owner);
    if (!keys.contains(path) && !(member.kind == Kind::Folder && in_key_folder(path))) {
      // apt reads these as root in the unpacked system; here as the user
      // given.
      mode |= member.kind == Kind::Folder ? 0500 : 0400;
      uid = options.readable_by.value_or(uid);
    }
    if (as_root && ::fchown(fd, uid, gid) != 0)
      throw_errno(at.string());
    if (::fchmod(fd, mode) != 0)
      throw_errno(at.string());
  };
  const BeneathRoot below(root);
  std::vector<std::string> written;
  // In the order of the paths, so that a folder comes before what it holds.
  for (const auto& [path, member] : members_) {
    const fs::path at = root / path;
    if (member.kind == Kind::Link && !member.hard) {
      if (below.create_link(path, member.link_text))
        written.push_back(path);
      continue;
    }
    if (member.kind == Kind::Folder) {
      auto folder = below.folder(path, true);
      if (!folder)
        continue;
      own(folder->get(), at, path, member);
      written.push_back(path);
      continue;
    }
    // A hard link is the file it links to, whose bytes and owner it shares.
    const Member* file = member.hard ? resolved(member.bytes_or_target) : &member;
    if (!file || file->kind != Kind::File)
      continue;
    auto out = below.create_file(path, 0600);
    if (!out)
      continue;
    write_all(out->get(), file->bytes_or_target, at.string());
    own(out->get(), at, member.hard ? member.bytes_or_target : path, *file);
    written.push_back(path);
  }
  return written;
}

}  // namespace tevra_installer
