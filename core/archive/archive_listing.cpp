/*
 * Keeps an archive's paths as one table of folders and one long string of names, and finds paths
 * in it by shell pattern or by many searches at once. Adding only appends; the entries are put in
 * folder order the first time names are read after an add, so a const call can still reorder them.
 * A search is filled with what is sought, under tag bits, before it is run. The run then walks the
 * listing folder by folder: one callback works out what could apply to the folder, and a second
 * tries its names against that, sharing state through the locals of run.
 */
#include "core/archive/archive_listing.h"

#include <fnmatch.h>

#include <algorithm>
#include <optional>

namespace tevra_installer {
namespace {

bool has_pattern(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

// The top folder is the empty string, so its names get no leading "/" and come out as they were
// added.
std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Whether "/" and the path end with the ending.
bool ends_as(std::string_view path, std::string_view ending) {
  // A path carries no leading "/", so one at the top needs its own test: "x.bin" is 5 long and
  // "/x.bin" is 6, and the two agree once the "/" is dropped. An ending longer than the path could
  // not pass the test below.
  if (path.size() + 1 == ending.size())
    return ending.starts_with('/') && ending.substr(1) == path;
  return path.ends_with(ending);
}

}  // namespace

// A member's name may be as long as a tar header extended can make it.
void ArchiveListing::add(std::string_view path) {
  // Once a path has been refused, later ones are refused too, even short ones that would still
  // fit.
  if (overflowed_)
    return;
  // "usr/lib/libc.so.6" splits into "usr/lib" and "libc.so.6"; a path without "/" belongs to the
  // folder "".
  const std::size_t slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                           : path.substr(0, slash));
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  // The cost is charged before anything is stored, and a folder is charged only with its first
  // name. The limit also keeps names_ far below 4 GiB, so that the 32-bit offsets and sizes of the
  // entries can hold their values.
  kept_ += sizeof(Name) + name.size() +
           (folder_index_.contains(folder) ? 0 : sizeof(std::string) * 2 + folder.size());
  if (kept_ > kMostKept) {
    overflowed_ = true;
    return;
  }
  // A new folder's index is the slot the push_back below fills, so the map and folders_ have to
  // grow together.
  const auto [found, added] =
      folder_index_.try_emplace(folder, static_cast<std::uint32_t>(folders_.size()));
  // The pointer is to the map's own key, which stays where it is when an unordered_map rehashes.
  if (added)
    folders_.push_back(&found->first);
  // The offset is the length of names_ before this name, so the entry has to be made before the
  // name is appended.
  entries_.push_back({found->second, static_cast<std::uint32_t>(names_.size()),
                      static_cast<std::uint32_t>(name.size())});
  names_ += name;
  sorted_ = false;
}

void ArchiveListing::sort() const {
  // Being stable, the sort leaves the names of one folder in the order they were added. Entries
  // refer to names_ by offset, so moving them breaks nothing.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Name& a, const Name& b) { return a.folder < b.folder; });
  sorted_ = true;
}

void ArchiveListing::each_in(std::uint32_t folder,
                             const std::function<void(std::string_view name)>& each) const {
  if (!sorted_)
    sort();
  // The entries of one folder lie side by side after the sort, so a binary search finds the first
  // and the loop ends at the next folder's.
  const auto first =
      std::lower_bound(entries_.begin(), entries_.end(), folder,
                       [](const Name& entry, std::uint32_t f) { return entry.folder < f; });
  // The name handed over is a view into names_, and the loop holds iterators into entries_, so the
  // callback must not add to this listing.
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
  // A plain folder costs one lookup in place of a match against each folder. With 200 names in it
  // the result is 201, and 1 where the listing lacks it.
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
  // Only folders that hold a name directly are here: after adding just "usr/lib/a", "usr/lib" is
  // tried and "usr" is not.
  for (const std::string* folder : folders_) {
    if (::fnmatch(text.c_str(), folder->c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
      each(*folder);
  }
}

void ArchiveListing::each_name(const std::function<bool(const std::string& folder)>& wanted,
                               const std::function<void(std::string_view name)>& each) const {
  for (std::uint32_t index = 0; index < folders_.size(); ++index) {
    // The folder is asked about directly before its names are handed over. ListingSearch::run
    // depends on this order, as its first callback prepares what its second reads.
    if (wanted(*folders_[index]))
      each_in(index, each);
  }
}

void ListingSearch::add_below(const std::string& folder, const std::string& ending, unsigned tag) {
  Sought& below = below_[folder];
  if (ending.empty()) {
    below.any |= tag;
    return;
  }
  // Filed under the last part, "/ossl-modules/legacy.so" is looked at only for names equal to
  // "legacy.so"; the whole ending is kept for the full test.
  below.endings[ending.substr(ending.rfind('/') + 1)].emplace_back(ending, tag);
}

void ListingSearch::add_below_if(const std::string& folder, Below takes, unsigned tag) {
  below_[folder].taken_if.emplace_back(std::move(takes), tag);
}

void ListingSearch::add_pattern(std::string_view pattern, unsigned tag) {
  const std::size_t slash = pattern.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                           : pattern.substr(0, slash));
  const std::string name(pattern.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (has_pattern(folder)) {
    folder_patterns_.emplace_back(folder, name, tag);
    return;
  }
  // The start runs up to the first character fnmatch treats specially, the backslash included:
  // "libnss_files*" is filed under "libnss_files", "*.so" under "", and a plain name under itself.
  const std::size_t start = std::min(name.find_first_of("*?[\\"), name.size());
  names_[folder].by_start[name.substr(0, start)].emplace_back(name, tag);
}

void ListingSearch::add_tree(std::string_view pattern, unsigned tag) {
  add_pattern(pattern, tag);
  tree_patterns_.emplace_back(std::string(pattern),
                              std::count(pattern.begin(), pattern.end(), '/') + 1, tag);
}

namespace {

// The first `parts` parts of a path, or none where it has fewer.
std::optional<std::string_view> first_parts(std::string_view path, std::size_t parts) {
  std::size_t end = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    if (end > path.size())
      return std::nullopt;
    // After the first part the search starts one past the last "/". For two parts of
    // "usr/share/x", end goes from 3 to 9 and gives "usr/share"; "usr" runs out after its first
    // part and gives none.
    end = std::min(path.find('/', end + (part > 0)), path.size());
    if (part + 1 < parts && end == path.size())
      return std::nullopt;
  }
  return path.substr(0, end);
}

}  // namespace

// A folder's names are tried against what is sought below each folder above
// it, the patterns of its own, those of the patterns of folders it matches
// and those of the folders above it that a pattern of trees matches.
std::size_t ListingSearch::run(const ArchiveListing& listing, std::size_t most,
                               const Each& each) const {
  std::size_t tried = 0;
  // What is sought below the folder and each above it, with the length of
  // that folder's path.
  std::vector<std::pair<const Sought*, std::size_t>> above;
  const Names* own = nullptr;
  std::vector<const std::tuple<std::string, std::string, unsigned>*> matching;
  unsigned in_trees = 0;
  std::string folder;
  const auto wanted = [&](const std::string& at) {
    // The limit is looked at only on entering a folder or a name, so the count can end somewhat
    // above it. What was handed over before then stands, and a result above `most` tells the
    // caller that the walk was cut short.
    if (tried > most)
      return false;
    folder = at;
    above.clear();
    matching.clear();
    // The folder itself, each above it, the top.
    for (std::string_view rest = at;;) {
      // For "usr/lib/x" this looks up "usr/lib/x", "usr/lib", "usr" and "". The break comes after
      // the lookup, so that what is sought below the top is found too.
      ++tried;
      if (const auto found = below_.find(std::string(rest)); found != below_.end())
        above.emplace_back(&found->second, rest.size());
      if (rest.empty())
        break;
      const std::size_t slash = rest.rfind('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
    const auto found = names_.find(at);
    own = found == names_.end() ? nullptr : &found->second;
    for (const auto& pattern : folder_patterns_) {
      ++tried;
      if (::fnmatch(std::get<0>(pattern).c_str(), at.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
        matching.push_back(&pattern);
    }
    in_trees = 0;
    for (const auto& [pattern, parts, tag] : tree_patterns_) {
      ++tried;
      // A folder deeper than the pattern is cut to the pattern's depth:
      // ".../themes/spinner/images" is matched as ".../themes/spinner", so names at any depth
      // below a matched folder get the tag.
      const auto start = first_parts(at, parts);
      if (start &&
          ::fnmatch(pattern.c_str(), std::string(*start).c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
        in_trees |= tag;
    }
    // False spares the walk through the folder's names when nothing sought could take one of them.
    return !above.empty() || own || !matching.empty() || in_trees != 0;
  };
  const auto named = [&](std::string_view name) {
    if (tried > most)
      return;
    unsigned tags = in_trees;
    const std::string path = joined(folder, name);
    for (const auto& [below, length] : above) {
      ++tried;
      tags |= below->any;
      for (const auto& [takes, tag] : below->taken_if) {
        ++tried;
        // A test is left out when its tag bits are already set, as it could add nothing. It is
        // given the path past the folder and its "/": with "usr/lib", 7 long, "usr/lib/a/b" gives
        // "a/b"; the top has no "/" to skip.
        if ((tags & tag) != tag &&
            takes(std::string_view(path).substr(length == 0 ? 0 : length + 1)))
          tags |= tag;
      }
      const auto found = below->endings.find(std::string(name));
      if (found == below->endings.end())
        continue;
      for (const auto& [ending, tag] : found->second) {
        ++tried;
        if (ends_as(path, ending))
          tags |= tag;
      }
    }
    const std::string text(name);
    const auto match = [&](const std::string& pattern, unsigned tag) {
      ++tried;
      if (::fnmatch(pattern.c_str(), text.c_str(), FNM_PERIOD) == 0)
        tags |= tag;
    };
    if (own) {
      // Each start of the name is looked up, from "" to the whole name, so "ab" takes three
      // lookups however many patterns there are. Only patterns whose plain start fits go on to
      // fnmatch.
      for (std::size_t length = 0; length <= name.size(); ++length) {
        ++tried;
        const auto found = own->by_start.find(text.substr(0, length));
        if (found == own->by_start.end())
          continue;
        for (const auto& [pattern, tag] : found->second)
          match(pattern, tag);
      }
    }
    for (const auto* pattern : matching)
      match(std::get<1>(*pattern), std::get<2>(*pattern));
    // The tags of all that matched are joined first, so an entry is handed over once even when
    // several searches found it.
    if (tags != 0)
      each(path, tags);
  };
  listing.each_name(wanted, named);
  return tried;
}

}  // namespace tevra_installer
