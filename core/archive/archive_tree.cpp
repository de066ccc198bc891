#include "core/archive/archive_tree.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace tevra_installer {
namespace {

// Links followed to a file at the most, as the kernel's limit.
constexpr int kMaxLinks = 40;

// FNV-1a, which goes on from the hash of a path's start: a walk through a
// path hashes each byte once, however many parts it looks up on the way.
constexpr std::uint64_t kHashBasis = 14695981039346656037ULL;

std::uint64_t hash_on(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::size_t hash_of(std::string_view path) {
  return static_cast<std::size_t>(hash_on(kHashBasis, path));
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
  return find_hash(hash_of(path));
}

const ArchiveTree::Entry* ArchiveTree::find_hash(std::size_t hash) const {
  if (!sorted_)
    sort();
  const auto end =
      std::upper_bound(entries_.begin(), entries_.end(), hash,
                       [](std::size_t h, const Entry& entry) { return h < entry.hash; });
  if (end == entries_.begin() || std::prev(end)->hash != hash)
    return nullptr;
  return &*std::prev(end);
}

std::optional<std::uint32_t> ArchiveTree::place(std::string_view landed) const {
  const Entry* entry = find(landed);
  if (!entry)
    return std::nullopt;
  return entry->order;
}

std::optional<std::string> ArchiveTree::follow_symbolic(std::string_view path) const {
  std::deque<std::string_view> parts;
  push_parts(parts, path);
  std::string walked;
  // For each part walked: the length of `walked` before it, and the hash of
  // `walked` with it.
  std::vector<std::pair<std::size_t, std::uint64_t>> steps;
  int links = 0;
  while (!parts.empty()) {
    const std::string_view part = parts.front();
    parts.pop_front();
    if (part == ".")
      continue;
    if (part == "..") {
      if (!steps.empty()) {
        walked.resize(steps.back().first);
        steps.pop_back();
      }
      continue;
    }
    const std::size_t before = walked.size();
    std::uint64_t hash = steps.empty() ? kHashBasis : hash_on(steps.back().second, "/");
    if (!walked.empty())
      walked += '/';
    walked += part;
    hash = hash_on(hash, part);
    steps.emplace_back(before, hash);
    const Entry* entry = find_hash(static_cast<std::size_t>(hash));
    if (!entry || entry->type != '2')
      continue;
    if (++links > kMaxLinks)
      return std::nullopt;
    const std::string& target = links_[entry->link];
    // The link's own part gives way to its target.
    walked.resize(before);
    steps.pop_back();
    if (target.starts_with('/')) {
      steps.clear();
      walked.clear();
    }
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
