#include "core/archive/apt_keys.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kTrustedFile = "etc/apt/trusted.gpg";
constexpr std::string_view kTrustedFolder = "etc/apt/trusted.gpg.d/";
// Where the files that key links lead to lie.
constexpr std::string_view kKeyFolders[] = {"etc/apt/", "usr/share/keyrings/"};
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

// A file a trusted key file may lead to.
bool is_kept(std::string_view path) {
  if (is_trusted(path))
    return true;
  if (!is_key_name(path))
    return false;
  for (const std::string_view folder : kKeyFolders) {
    if (path.starts_with(folder))
      return true;
  }
  return false;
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

}  // namespace

void AptKeys::add_member(const std::string& path, unsigned char type, const std::string& link) {
  if (!is_kept(path))
    return;
  // Whatever the path held before is gone; a file's data comes later.
  members_.erase(path);
  if (type == '2')
    members_[path] = {.is_link = true, .bytes_or_target = link_target(path, link)};
  else if (type == '1')
    members_[path] = {.is_link = true, .bytes_or_target = link};
}

bool AptKeys::wants_data(const std::string& path, std::uint64_t size) const {
  return size <= kLargestKeyFile && is_kept(path);
}

void AptKeys::start_data(const std::string& path) {
  current_ = path;
  members_[current_] = {};
}

void AptKeys::add_data(std::string_view piece) {
  members_[current_].bytes_or_target.append(piece);
}

void AptKeys::end_data() {
  current_.clear();
}

std::vector<std::pair<std::string, std::string>> AptKeys::files() const {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [path, member] : members_) {
    if (!is_trusted(path))
      continue;
    const Member* reached = &member;
    for (int links = 0; reached && reached->is_link && links < kLinksFollowed; ++links) {
      const auto found = members_.find(reached->bytes_or_target);
      reached = found == members_.end() ? nullptr : &found->second;
    }
    if (reached && !reached->is_link)
      files.emplace_back(path, reached->bytes_or_target);
  }
  return files;
}

}  // namespace tevra_installer
