#include "core/archive/archive_tree.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace tevra_installer {
namespace {

// Links followed to a file at the most, as the kernel's limit.
constexpr int kMaxLinks = 40;

std::size_t hash_of(std::string_view path) {
  return std::hash<std::string_view>{}(path);
}

bool is_regular(unsigned char type) {
  return type == '0' || type == '\0' || type == '7';
}

// The parts of a path, in front of those still to be walked.
void push_parts(std::deque<std::string_view>& parts, std::string_view path) {
  std::vector<std::string_view> found;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    if (slash > 0)
      found.push_back(path.substr(0, slash));
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

}  // namespace

void ArchiveTree::add(std::string_view path, unsigned char type, std::int64_t bytes,
                      std::string_view link) {
  const std::string at = landing(path);
  Entry entry{.hash = hash_of(at),
              .bytes = bytes,
              .order = static_cast<std::uint32_t>(entries_.size()),
              .type = type};
  if (type == '1' || type == '2') {
    entry.link = static_cast<std::uint32_t>(links_.size());
    links_.push_back(type == '1' ? landing(link) : std::string(link));
  }
  entries_.push_back(entry);
  sorted_ = false;
  if (at.find('/') != std::string::npos)
    return;
  // A folder made in its place takes the link away, as tar makes it.
  std::string target;
  if (type == '2' && link.find("..") == std::string_view::npos) {
    std::deque<std::string_view> parts;
    push_parts(parts, link);
    for (const std::string_view part : parts) {
      if (part != ".")
        target += (target.empty() ? "" : "/") + std::string(part);
    }
  }
  if (target.empty())
    top_links_.erase(at);
  else
    top_links_[at] = std::move(target);
}

std::string ArchiveTree::landing(std::string_view path) const {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos)
    return std::string(path);
  const auto link = top_links_.find(path.substr(0, slash));
  if (link == top_links_.end())
    return std::string(path);
  return link->second + std::string(path.substr(slash));
}

void ArchiveTree::sort() const {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
  });
  sorted_ = true;
}

// The last member of the path.
const ArchiveTree::Entry* ArchiveTree::find(std::string_view path) const {
  if (!sorted_)
    sort();
  const std::size_t hash = hash_of(path);
  const auto end =
      std::upper_bound(entries_.begin(), entries_.end(), hash,
                       [](std::size_t h, const Entry& entry) { return h < entry.hash; });
  if (end == entries_.begin() || std::prev(end)->hash != hash)
    return nullptr;
  return &*std::prev(end);
}

std::optional<std::string> ArchiveTree::follow_symbolic(std::string_view path) const {
  std::deque<std::string_view> parts;
  push_parts(parts, path);
  std::string walked;
  int links = 0;
  while (!parts.empty()) {
    const std::string_view part = parts.front();
    parts.pop_front();
    if (part == ".")
      continue;
    if (part == "..") {
      const std::size_t slash = walked.rfind('/');
      walked.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    const std::size_t before = walked.size();
    if (!walked.empty())
      walked += '/';
    walked += part;
    const Entry* entry = find(walked);
    if (!entry || entry->type != '2')
      continue;
    if (++links > kMaxLinks)
      return std::nullopt;
    const std::string& target = links_[entry->link];
    walked.resize(target.starts_with('/') ? 0 : before);
    push_parts(parts, target);
  }
  return walked;
}

std::optional<ArchiveTree::File> ArchiveTree::resolve(std::string_view path) const {
  const std::optional<std::string> where = follow_symbolic(path);
  std::optional<std::string> at = where;
  for (int links = 0; at && links <= kMaxLinks; ++links) {
    const Entry* entry = find(*at);
    if (!entry)
      return std::nullopt;
    if (is_regular(entry->type))
      return File{*where, entry->bytes, *at};
    if (entry->type == '1')
      // The path of a member, as given.
      at = links_[entry->link];
    else if (entry->type == '2')
      // Reached through a hard link to it.
      at = follow_symbolic(*at);
    else
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tevra_installer
