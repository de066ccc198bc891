#include "core/archive/archive_listing.h"

#include <fnmatch.h>

#include <algorithm>

namespace tevra_installer {
namespace {

bool has_pattern(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

// A member's name may be as long as a tar header extended can make it.
void ArchiveListing::add(std::string_view path) {
  if (overflowed_)
    return;
  const std::size_t slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                           : path.substr(0, slash));
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  kept_ += sizeof(Name) + name.size() +
           (folder_index_.contains(folder) ? 0 : sizeof(std::string) * 2 + folder.size());
  if (kept_ > kMostKept) {
    overflowed_ = true;
    return;
  }
  const auto [found, added] =
      folder_index_.try_emplace(folder, static_cast<std::uint32_t>(folders_.size()));
  if (added)
    folders_.push_back(&found->first);
  entries_.push_back({found->second, static_cast<std::uint32_t>(names_.size()),
                      static_cast<std::uint32_t>(name.size())});
  names_ += name;
  sorted_ = false;
}

void ArchiveListing::sort() const {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Name& a, const Name& b) { return a.folder < b.folder; });
  sorted_ = true;
}

void ArchiveListing::each_in(std::uint32_t folder,
                             const std::function<void(std::string_view name)>& each) const {
  if (!sorted_)
    sort();
  const auto first =
      std::lower_bound(entries_.begin(), entries_.end(), folder,
                       [](const Name& entry, std::uint32_t f) { return entry.folder < f; });
  for (auto entry = first; entry != entries_.end() && entry->folder == folder; ++entry)
    each(std::string_view(names_).substr(entry->at, entry->size));
}

std::size_t ArchiveListing::each_matching(std::string_view pattern, const Each& each) const {
  const std::size_t slash = pattern.rfind('/');
  const std::string folder_pattern(slash == std::string_view::npos ? std::string_view()
                                                                   : pattern.substr(0, slash));
  const std::string name_pattern(pattern.substr(slash == std::string_view::npos ? 0 : slash + 1));
  std::size_t tried = 0;
  const auto in_folder = [&](std::uint32_t index) {
    each_in(index, [&](std::string_view name) {
      ++tried;
      if (::fnmatch(name_pattern.c_str(), std::string(name).c_str(), FNM_PERIOD) == 0)
        each(joined(*folders_[index], name));
    });
  };
  if (!has_pattern(folder_pattern)) {
    if (const auto found = folder_index_.find(folder_pattern); found != folder_index_.end())
      in_folder(found->second);
    return tried + 1;
  }
  for (std::uint32_t index = 0; index < folders_.size(); ++index) {
    ++tried;
    if (::fnmatch(folder_pattern.c_str(), folders_[index]->c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
      in_folder(index);
  }
  return tried;
}

void ArchiveListing::each_folder_matching(std::string_view pattern, const Each& each) const {
  const std::string text(pattern);
  for (const std::string* folder : folders_) {
    if (::fnmatch(text.c_str(), folder->c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
      each(*folder);
  }
}

void ArchiveListing::each_below(std::string_view folder, std::string_view ending,
                                const Each& each) const {
  const std::string_view last = ending.substr(std::min(ending.rfind('/') + 1, ending.size()));
  for (std::uint32_t index = 0; index < folders_.size(); ++index) {
    const std::string& at = *folders_[index];
    if (!folder.empty() && at != folder &&
        !(at.starts_with(folder) && at.size() > folder.size() && at[folder.size()] == '/'))
      continue;
    each_in(index, [&](std::string_view name) {
      if (!name.ends_with(last))
        return;
      const std::string path = joined(at, name);
      if (("/" + path).ends_with(ending))
        each(path);
    });
  }
}

}  // namespace tevra_installer
