#include "core/archive/apt_keys.h"

#include <algorithm>

#include "core/archive/apt_sources.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kTrustedFile = "etc/apt/trusted.gpg";
constexpr std::string_view kTrustedFolder = "etc/apt/trusted.gpg.d/";
constexpr std::string_view kSourcesFolder = "etc/apt/sources.list.d/";
constexpr std::string_view kConfigFolder = "etc/apt/apt.conf.d/";
constexpr std::string_view kConfigFile = "etc/apt/apt.conf";
constexpr std::string_view kArmourLine = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
// Where key files lie by convention, and apt's own files.
constexpr std::string_view kKeptFolders[] = {"etc/apt/", "usr/share/keyrings/"};
// A link followed to a link, and so on: as many as the kernel follows.
constexpr int kLinksFollowed = 40;

bool is_key_name(std::string_view path) {
  return path.ends_with(".gpg") || path.ends_with(".asc");
}

// A file of trusted.gpg.d apt reads: not one in a folder below it.
bool is_trusted(std::string_view path) {
  if (path == kTrustedFile)
    return true;
  if (!path.starts_with(kTrustedFolder))
    return false;
  const std::string_view name = path.substr(kTrustedFolder.size());
  return name.find('/') == std::string_view::npos && is_key_name(name);
}

bool in_kept_folder(std::string_view path) {
  return std::any_of(std::begin(kKeptFolders), std::end(kKeptFolders),
                     [&](std::string_view folder) { return path.starts_with(folder); });
}

// The path a symbolic link at `path` leads to, its "." and ".." parts
// resolved as far as the top.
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
  std::string joined;
  for (const auto& part : parts)
    joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// A key file of Signed-By as apt 2.6 hands it to gpgv (through apt-key): a
// ".asc" file unarmoured, a ".gpg" file as it is, any other unarmoured where
// its first line starts the armour. The name tells written_keyrings which.
std::string keyring_name(const std::string& path, const std::string& bytes) {
  if (is_key_name(path))
    return path;
  const std::string_view first(bytes.data(), std::min(bytes.find('\n'), bytes.size()));
  return path + (first == kArmourLine ? ".asc" : ".gpg");
}

}  // namespace

bool AptKeys::is_kept(const std::string& path) const {
  return in_kept_folder(path) || named_.contains(path);
}

void AptKeys::add_member(const std::string& path, unsigned char type, const std::string& link) {
  if (!is_kept(path))
    return;
  // Whatever the path held before is gone; a file's data comes later.
  if (const auto found = members_.find(path); found != members_.end()) {
    kept_bytes_ -= found->second.bytes_or_target.size();
    members_.erase(found);
  }
  if (type == '2')
    members_[path] = {.is_link = true, .bytes_or_target = link_target(path, link)};
  else if (type == '1')
    members_[path] = {.is_link = true, .bytes_or_target = link};
}

bool AptKeys::wants_data(const std::string& path, std::uint64_t size) const {
  return size <= kLargestKeyFile && kept_bytes_ + size <= kLargestKept && is_kept(path);
}

void AptKeys::start_data(const std::string& path) {
  current_ = path;
  members_[current_] = {};
}

void AptKeys::add_data(std::string_view piece) {
  members_[current_].bytes_or_target.append(piece);
  kept_bytes_ += piece.size();
}

void AptKeys::end_data() {
  // The key files an entry names are kept from now on, wherever they lie.
  const std::string_view name =
      std::string_view(current_).substr(std::min(current_.size(), kSourcesFolder.size()));
  if (current_.starts_with(kSourcesFolder) && name.find('/') == std::string_view::npos &&
      is_apt_sources_file(name)) {
    for (const auto& entry : apt_source_entries(current_, members_[current_].bytes_or_target)) {
      const auto keys = entry.signed_by ? parse_signed_by(*entry.signed_by) : std::nullopt;
      for (const auto& file : keys ? keys->files : std::vector<std::string>{}) {
        if (const std::string path = link_target({}, file); !in_kept_folder(path))
          named_.insert(path);
      }
    }
  }
  current_.clear();
}

const std::string* AptKeys::bytes_at(const std::string& path) const {
  auto found = members_.find(path);
  for (int links = 0; found != members_.end() && found->second.is_link && links < kLinksFollowed;
       ++links)
    found = members_.find(found->second.bytes_or_target);
  if (found == members_.end() || found->second.is_link)
    return nullptr;
  return &found->second.bytes_or_target;
}

std::vector<std::pair<std::string, const std::string*>> AptKeys::folder_files(
    std::string_view folder, bool (*reads)(std::string_view)) const {
  std::vector<std::pair<std::string, const std::string*>> files;
  for (auto it = members_.lower_bound(std::string(folder));
       it != members_.end() && it->first.starts_with(folder); ++it) {
    const std::string_view name = std::string_view(it->first).substr(folder.size());
    if (name.find('/') != std::string_view::npos || !reads(name))
      continue;
    if (const std::string* bytes = bytes_at(it->first))
      files.emplace_back(it->first, bytes);
  }
  return files;
}

void AptKeys::finish(const std::function<bool(const std::string&)>& unpacked) {
  for (const auto& [path, bytes] : folder_files(kSourcesFolder, is_apt_sources_file)) {
    for (const auto& entry : apt_source_entries(path, *bytes)) {
      const auto keys = entry.signed_by ? parse_signed_by(*entry.signed_by) : std::nullopt;
      for (const auto& file : keys ? keys->files : std::vector<std::string>{}) {
        const std::string named = link_target({}, file);
        if (!bytes_at(named) && unpacked(named))
          not_kept_.insert(named);
      }
    }
  }
}

std::vector<std::pair<std::string, std::string>> AptKeys::files() const {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [path, member] : members_) {
    if (!is_trusted(path))
      continue;
    if (const std::string* bytes = bytes_at(path))
      files.emplace_back(path, *bytes);
  }
  return files;
}

AptKeys::SourceKeys AptKeys::source_keys(const std::string& address,
                                         const std::string& suite) const {
  using Problem = SourceKeys::Problem;
  SourceKeys keys;
  // apt takes the first Signed-By of the source's entries, in its order of
  // reading them (the installer's own line first, which has none); any later
  // entry must give the same value, or none where none was given yet.
  std::optional<SignedBy> given;
  for (const auto& [path, bytes] : folder_files(kSourcesFolder, is_apt_sources_file)) {
    for (const auto& entry : apt_source_entries(path, *bytes)) {
      const bool names_source =
          std::find(entry.suites.begin(), entry.suites.end(), suite) != entry.suites.end() &&
          std::any_of(entry.uris.begin(), entry.uris.end(),
                      [&](const std::string& uri) { return same_repository(uri, address); });
      if (!names_source)
        continue;
      const auto value = entry.signed_by ? parse_signed_by(*entry.signed_by) : std::nullopt;
      if (entry.signed_by && !value)
        return {.entry = entry.place, .problem = Problem::InvalidSignedBy};
      if (!given && value) {
        given = value;
        keys.entry = entry.place;
      } else if (given && value != given) {
        return {.entry = keys.entry, .problem = Problem::Conflicting, .problem_file = entry.place};
      }
    }
  }
  if (!given) {
    keys.keyrings = files();
    return keys;
  }
  keys.fingerprints = given->fingerprints;
  if (given->inline_key)
    keys.keyrings.emplace_back(keys.entry + ".asc", *given->inline_key);
  for (const auto& file : given->files) {
    const std::string path = link_target({}, file);
    if (const std::string* bytes = bytes_at(path)) {
      keys.keyrings.emplace_back(keyring_name(file, *bytes), *bytes);
      continue;
    }
    keys.problem = not_kept_.contains(path) ? Problem::NotKept : Problem::Missing;
    keys.problem_file = file;
    return keys;
  }
  // Fingerprints alone restrict the keys apt trusts.
  if (given->files.empty() && !given->inline_key)
    keys.keyrings = files();
  return keys;
}

AptDateChecks AptKeys::date_checks() const {
  AptConfiguration configuration;
  for (const auto& [path, bytes] : folder_files(kConfigFolder, is_apt_conf_file))
    configuration.read(*bytes);
  if (const std::string* bytes = bytes_at(std::string(kConfigFile)))
    configuration.read(*bytes);
  return configuration.date_checks();
}

}  // namespace tevra_installer
