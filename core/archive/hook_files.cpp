#include "core/archive/hook_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace tevra_installer {

namespace hook_form {

bool has_pattern(std::string_view form) {
  return form.find_first_of(kPatternCharacters) != std::string_view::npos;
}

bool is_plain(std::string_view form) {
  return form.find(kUnknown) == std::string_view::npos;
}

bool in_image(std::string_view form) {
  return form.size() >= 2 && form[0] == kUnknown && form[1] == kImage;
}

bool in_early_archive(std::string_view to) {
  return to.starts_with(kEarlyArchive.substr(kImageRoot.size()));
}

std::string as_pattern(std::string_view form) {
  std::string pattern;
  for (const char c : form) {
    if (c == kUnknown) {
      if (!pattern.ends_with('*'))
        pattern += '*';
      continue;
    }
    if (std::string_view("*?[\\").find(c) != std::string_view::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string lexical_path(const std::string& form) {
  const std::size_t unknown = std::min(form.find(kUnknown), form.size());
  const std::size_t end = unknown == form.size() ? unknown : form.rfind('/', unknown);
  if (!form.starts_with('/') || end == std::string::npos)
    return form;
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(form).substr(0, end);
  while (!rest.empty()) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part == ".." && !parts.empty())
      parts.pop_back();
    else if (!part.empty() && part != "." && part != "..")
      parts.push_back(part);
  }
  std::string path;
  for (const std::string_view part : parts)
    path += "/" + std::string(part);
  const std::string tail = form.substr(end);
  if (path.empty() && tail.empty())
    return "/";
  return path + tail;
}

std::string folder_path(std::string form) {
  while (form.size() > 1 && (form.ends_with('/') || form.ends_with("/."))) {
    form.pop_back();
    if (form.ends_with('/') && form.size() > 1)
      form.pop_back();
  }
  return form;
}

// The form with what find's tests say of a part of it let go: the part
// stands for any path.
std::string without_found(std::string_view form) {
  std::string plain;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == kFound)
      i = std::min(form.find(kFound, i + 1), form.size());
    else if (form[i] != kUnknown || !plain.ends_with(kUnknown))
      plain += form[i];
  }
  return plain;
}

std::string hex_of(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string marker_text(const FoundMarker& marker) {
  const FindTests& tests = marker.tests;
  std::string text = "s" + hex_of(marker.start);
  if (!tests.printed.empty())
    text += ".r" + hex_of(tests.printed);
  for (const FindTests::Pattern& name : tests.names)
    text += (name.fold ? ".i" : ".n") + hex_of(name.text);
  for (const FindTests::Pattern& path : tests.paths)
    text += (path.fold ? ".q" : ".p") + hex_of(path.text);
  text += ".l" + std::to_string(tests.least_depth);
  if (tests.most_depth != FindTests::kAnyDepth)
    text += ".m" + std::to_string(tests.most_depth);
  if (marker.folders)
    text += ".d";
  if (tests.files)
    text += ".f";
  return std::string{kFound} + text + kFound;
}

// An item of a marker's text: a letter, and a number or bytes in hex.
bool read_marker_item(std::string_view item, FoundMarker& marker) {
  if (item.empty())
    return false;
  const char tag = item.front();
  const std::string_view value = item.substr(1);
  FindTests& tests = marker.tests;
  if (tag == 'd' || tag == 'f') {
    (tag == 'd' ? marker.folders : tests.files) = true;
    return value.empty();
  }
  if (tag == 'l' || tag == 'm') {
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    (tag == 'l' ? tests.least_depth : tests.most_depth) = number;
    return !value.empty() && error == std::errc() && end == value.data() + value.size();
  }
  auto bytes = bytes_of_hex(value);
  if (!bytes)
    return false;
  if (tag == 's')
    marker.start = std::move(*bytes);
  else if (tag == 'r')
    tests.printed = std::move(*bytes);
  else if (tag == 'n' || tag == 'i')
    tests.names.push_back({std::move(*bytes), tag == 'i'});
  else if (tag == 'p' || tag == 'q')
    tests.paths.push_back({std::move(*bytes), tag == 'q'});
  else
    return false;
  return true;
}

std::optional<FoundMarker> marker_of(std::string_view text) {
  FoundMarker marker{.folders = false};
  marker.tests.files = false;
  while (!text.empty()) {
    const std::size_t dot = std::min(text.find('.'), text.size());
    if (!read_marker_item(text.substr(0, dot), marker))
      return std::nullopt;
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return marker;
}

// The tests a form's end carries, and the form without them; none where it
// ends otherwise. What other forms are put after the tests' paths ("$f.sig")
// is no path find prints.
std::optional<FoundMarker> take_found(std::string& form) {
  if (!form.ends_with(kFound))
    return std::nullopt;
  const std::size_t open = form.rfind(kFound, form.size() - 2);
  if (open == std::string::npos || open == 0 || form[open - 1] != kUnknown)
    return std::nullopt;
  auto marker = marker_of(std::string_view(form).substr(open + 1, form.size() - open - 2));
  form.erase(open);
  return marker;
}

// What find's tests say of the paths the form's last part worked out at run
// time stands for: the last part of each path, and whether find prints
// other than folders there, whatever comes before it; the depth below the
// folder and the path find prints only where the form is still the one find
// printed, below a plain folder. A folder find prints copied whole takes
// every path below it.
FindTests kept_tests(const FoundMarker& marker, const std::string& form, bool tree) {
  if (tree && marker.folders)
    return {};
  FindTests tests{.names = marker.tests.names, .files = marker.tests.files};
  const std::string_view start = marker.start;
  if (form == marker.start + kUnknown && start.starts_with('/') && is_plain(start) &&
      !has_pattern(start)) {
    tests.paths = marker.tests.paths;
    if (!tests.paths.empty())
      tests.printed = marker.tests.printed;
    // Every path below is 1 deep at least.
    tests.least_depth = marker.tests.least_depth > 1 ? marker.tests.least_depth : 0;
    tests.most_depth = marker.tests.most_depth;
  }
  return tests;
}

// A relative path's folder depends on where mkinitramfs runs the hook: only
// its end is told, and a folder copied whole by one is told nothing of.
std::optional<CopiedFile> copied_file(std::string form, bool program, bool tree) {
  const auto marker = take_found(form);
  form = without_found(form);
  if (tree)
    form = folder_path(std::move(form));
  const std::size_t first = form.find(kUnknown);
  if (first == std::string::npos) {
    if (form.starts_with('/'))
      return CopiedFile{.path = form, .program = program, .tree = tree};
    if (has_pattern(form) || tree)
      return std::nullopt;
    return CopiedFile{.whole = false, .ending = "/" + form, .program = program};
  }
  std::string_view start = std::string_view(form).substr(0, first);
  start = start.substr(0, std::min(start.find_first_of(kPatternCharacters), start.size()));
  const std::size_t folder_end = start.rfind('/');
  std::string folder(folder_end == std::string_view::npos ? std::string_view()
                                                          : start.substr(0, folder_end));
  if (!start.starts_with('/'))
    folder.clear();
  const std::string_view end = std::string_view(form).substr(form.rfind(kUnknown) + 1);
  std::string ending;
  if (const std::size_t slash = end.find('/');
      slash != std::string_view::npos && !has_pattern(end) && !tree)
    ending = end.substr(slash);
  if (folder.empty() && ending.empty())
    return std::nullopt;
  CopiedFile copied{.path = std::move(folder),
                    .whole = false,
                    .ending = ending,
                    .program = program,
                    .tree = tree};
  if (marker && form.ends_with(kUnknown))
    copied.found = kept_tests(*marker, form, tree);
  return copied;
}

}  // namespace hook_form

namespace {

bool matches(const FindTests::Pattern& pattern, const std::string& text) {
  return ::fnmatch(pattern.text.c_str(), text.c_str(), pattern.fold ? FNM_CASEFOLD : 0) == 0;
}

}  // namespace

bool FindTests::prints(std::string_view below) const {
  const std::size_t depth =
      static_cast<std::size_t>(std::count(below.begin(), below.end(), '/')) + 1;
  if (!files || depth < least_depth || depth > most_depth)
    return false;
  const std::string name(below.substr(below.rfind('/') + 1));
  const std::string path = printed + std::string(below);
  return std::all_of(names.begin(), names.end(),
                     [&](const Pattern& pattern) { return matches(pattern, name); }) &&
         std::all_of(paths.begin(), paths.end(),
                     [&](const Pattern& pattern) { return matches(pattern, path); });
}

namespace {

using namespace hook_form;

// The path a form names without the image's own folder before it: where a
// path below $DESTDIR lands in the image.
std::string_view within_image(std::string_view form) {
  return in_image(form) ? form.substr(kImageRoot.size()) : form;
}

// A form as a shell pattern that matches each path it may name: its
// patterns as they are, what is worked out at run time anything.
std::string matching(std::string_view form) {
  std::string pattern;
  for (const char c : within_image(form)) {
    if (c == kUnknown || c == kList) {
      if (!pattern.ends_with('*'))
        pattern += '*';
      continue;
    }
    if (c == kImage)
      continue;
    if (c == '\\')
      pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Whether the path a form may be matches the other's pattern, as the
// shell matches a name, a "*" standing for any part however many folders
// deep.
bool may_match(std::string_view pattern_form, std::string_view text) {
  if (in_image(pattern_form) != in_image(text))
    return false;
  const std::string pattern = matching(pattern_form);
  const std::string name(within_image(text));
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

bool is_literal(std::string_view form) {
  return is_plain(within_image(form)) && !has_pattern(form) &&
         form.find(kList) == std::string_view::npos;
}

// The form's start up to the first part worked out at run time or pattern:
// every form it may name starts so.
std::string_view stem(std::string_view form) {
  const std::size_t own = in_image(form) ? kImageRoot.size() : 0;
  const std::size_t end = form.find_first_of(std::string("*?[") + kUnknown + kList, own);
  return form.substr(0, std::min(end, form.size()));
}

// A start too short to tell anything: any path of the system, or of the
// image, starts so.
bool says_nothing(std::string_view start) {
  return within_image(start).size() < 2;
}

std::string_view name_of(std::string_view form) {
  return form.substr(form.rfind('/') + 1);
}

std::string_view parent_of(std::string_view form) {
  const std::size_t slash = form.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : form.substr(0, slash);
}

// What a file kept at a path takes, about.
std::size_t bytes_of(const CopiedFile& file) {
  return sizeof(CopiedFile) + file.path.size() + file.ending.size() + file.to.size();
}

// A form's path with its "." and ".." parts and doubled "/" taken out, in
// or outside the image.
std::string normal(std::string_view form) {
  const bool image = in_image(form);
  std::string path(within_image(form));
  if (image && path.empty())
    return kImageRoot;
  if (image && !path.starts_with('/'))
    path = "/" + path;
  path = lexical_path(path);
  // Past what is worked out at run time too: "x/./y" and "x//y" are "x/y".
  for (std::size_t at = path.find("/./"); at != std::string::npos; at = path.find("/./", at))
    path.erase(at, 2);
  for (std::size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at))
    path.erase(at, 1);
  if (path.size() > 2 && path.ends_with("/."))
    path.resize(path.size() - 2);
  return image ? kImageRoot + (path == "/" ? std::string() : path) : path;
}

}  // namespace

// A path below $DESTDIR is the image's; so is one whose start the reading
// cannot work out (a folder worked out at run time, a relative path in a
// folder so), but at or below what mktemp made: it may lie in the image,
// and a write counted outside it would count nothing.
bool HookFiles::may_be_image(const std::string& at) const {
  if (in_image(at))
    return true;
  if (at.starts_with('/'))
    return false;
  for (std::size_t slash = at.find('/'); slash != std::string::npos;
       slash = at.find('/', slash + 1)) {
    if (temporaries_.contains(at.substr(0, slash)))
      return false;
  }
  return !temporaries_.contains(at);
}

std::vector<HookFiles::Related> HookFiles::related(const std::string& source, bool tree,
                                                   std::size_t& looked) const {
  std::vector<Related> found;
  const std::string_view start = stem(source);
  const auto relate = [&](const std::string& key) {
    ++looked;
    if (key == source) {
      found.push_back({key, Relation::Same});
    } else if (key.starts_with(source + "/")) {
      if (tree)
        found.push_back({key, Relation::Below, source.size()});
    } else if (source.starts_with(key + "/")) {
      if (key != kImageRoot)
        found.push_back({key, Relation::Above});
    } else if ((!is_literal(source) && may_match(source, key)) ||
               (!is_literal(key) && may_match(key, source))) {
      found.push_back({key, Relation::Same});
    } else if (tree && !is_literal(source)) {
      // Below a folder the pattern matches.
      for (std::size_t slash = key.find('/', start.size()); slash != std::string::npos;
           slash = key.find('/', slash + 1)) {
        if (may_match(source, key.substr(0, slash))) {
          found.push_back({key, Relation::Below, slash});
          break;
        }
      }
    }
  };
  if (says_nothing(start)) {
    // A path worked out at run time from its start names only what was
    // written at the same form, below it or above it, the form's parts worked
    // out at run time taken as they are (a variable's value used again:
    // "$TMPDIR/x.XXXXXX/d"); one that ends in a name worked out at run time
    // (what `find DIR` prints below DIR) any path below its folder.
    const bool any_below = source.size() > 2 && source.ends_with(std::string{'/', kUnknown});
    const std::string folder = any_below ? source.substr(0, source.size() - 1) : source;
    for (std::size_t slash = source.find('/', 3); slash != std::string::npos;
         slash = source.find('/', slash + 1)) {
      if (slash + 1 < source.size() && paths_.contains(source.substr(0, slash)))
        found.push_back({source.substr(0, slash), Relation::Above});
    }
    for (auto at = paths_.lower_bound(folder); at != paths_.end() && at->first.starts_with(folder);
         ++at) {
      ++looked;
      if (at->first == source)
        found.push_back({at->first, Relation::Same});
      else if (any_below)
        found.push_back({at->first, Relation::Same});
      else if (at->first[folder.size()] == '/' && tree)
        found.push_back({at->first, Relation::Below, folder.size()});
    }
    return found;
  }
  // Those that start as the source does, the source among them.
  for (auto at = paths_.lower_bound(std::string(start));
       at != paths_.end() && at->first.starts_with(start); ++at)
    relate(at->first);
  // The folders above it, and the paths worked out at run time whose plain
  // start is shorter than its own.
  for (std::size_t length = start.size(); length > 0; --length) {
    const std::string shorter(start.substr(0, length - 1));
    if (says_nothing(shorter))
      break;
    if (start[length - 1] == '/' && paths_.contains(shorter))
      relate(shorter);
    const auto [first, last] = stems_.equal_range(shorter);
    for (auto at = first; at != last; ++at)
      relate(at->second);
  }
  return found;
}

std::size_t HookFiles::copy(const std::string& source, const Landing& landing, HookWord word,
                            bool program, bool tree) {
  if (source.empty())
    return 0;
  // What find's tests say of a part of the source bounds the system's files
  // it names; the paths written are told by the form alone.
  const std::string marked = normal(tree ? folder_path(source) : source);
  const std::string from = without_found(marked);
  std::size_t looked = 0;
  const auto lands = [&](Relation relation, std::string_view key, std::size_t below) {
    std::vector<std::string> at;
    for (const std::string& target : landing.forms) {
      const std::string to = normal(target);
      Landing::Kind kind = landing.kind;
      // cp F "$DESTDIR/etc" for /etc/F: the folder of its own path there.
      if (kind == Landing::Kind::Named &&
          (target.ends_with('/') ||
           (in_image(to) && within_image(to) == parent_of(within_image(from)))))
        kind = Landing::Kind::Folder;
      const std::string_view rest =
          relation == Relation::Below ? key.substr(below) : std::string_view();
      switch (kind) {
        case Landing::Kind::Named:
          at.push_back(normal(to + std::string(rest)));
          break;
        case Landing::Kind::Folder:
          at.push_back(normal(to + "/" +
                              std::string(name_of(relation == Relation::Same ? key : from)) +
                              std::string(rest)));
          break;
        case Landing::Kind::Below: {
          std::string_view own = within_image(relation == Relation::Above ? from : key);
          const std::string_view base = within_image(landing.base);
          if (!base.empty() && own.starts_with(base) && own.substr(base.size()).starts_with('/'))
            own.remove_prefix(base.size());
          at.push_back(normal(to + (own.starts_with('/') ? "" : "/") + std::string(own)));
          break;
        }
        case Landing::Kind::Into:
          at.push_back(to);
          break;
      }
    }
    return at;
  };
  const std::vector<Related> written = related(from, tree, looked);
  bool made = false;
  for (const Related& each : written) {
    Held carried = paths_.at(each.key);
    made = made || carried.made;
    carried.made = true;
    // A folder written whole, of which the source is a part.
    const auto part_of_folder = [&](const CopiedFile& file) {
      return each.relation == Relation::Above && file.whole && file.tree && is_literal(file.path);
    };
    if (std::any_of(carried.files.begin(), carried.files.end(), [&](const CopiedFile& file) {
          return (program && !file.program) || part_of_folder(file);
        })) {
      Files changed;
      for (CopiedFile file : carried.files) {
        file.program = file.program || program;
        if (part_of_folder(file))
          file.path += from.substr(each.key.size());
        changed.insert(std::move(file));
      }
      carried.files.shared = keep(std::move(changed));
    }
    if (program)
      carried.programs.insert(carried.words.begin(), carried.words.end());
    for (const std::string& at : lands(each.relation, each.key, each.below)) {
      land(at, carried, {}, word);
      ++looked;
    }
    if (overflowed_)
      return looked;
  }
  // The installed system's own: what mkinitramfs put at a path of the
  // image came from the same path of the system.
  const std::string system(within_image(from));
  if (system.empty())
    return looked;
  // A path worked out at run time from its start that names what the hook
  // made there names nothing else.
  if (made && system.starts_with(kUnknown))
    return looked;
  Held own{.made = true};
  if (auto file = copied_file(std::string(within_image(marked)), program, tree)) {
    own.files.shared = keep(Files{std::move(*file)});
  } else {
    own.words.insert(word);
    if (program)
      own.programs.insert(word);
  }
  for (const std::string& at : lands(Relation::Same, from, 0)) {
    land(at, own, system, word);
    ++looked;
  }
  return looked;
}

void HookFiles::unbounded(const Landing& landing, HookWord word, bool program) {
  Held held{.made = true};
  held.words.insert(word);
  if (program)
    held.programs.insert(word);
  for (const std::string& target : landing.forms) {
    const bool one_file =
        landing.kind == Landing::Kind::Named || landing.kind == Landing::Kind::Into;
    land(one_file ? normal(target) : normal(target) + "/" + kUnknown, held, {}, word);
  }
}

void HookFiles::land(const std::string& at, const Held& held, const std::string& own,
                     HookWord word) {
  if (at.empty() || overflowed_)
    return;
  const auto [place, made] = paths_.try_emplace(at);
  Held& kept = place->second;
  if (made) {
    bytes_ += at.size();
    if (!is_literal(at)) {
      stems_.emplace(stem(at), at);
      bytes_ += at.size();
    }
  }
  std::shared_ptr<Files>& files = kept.files.shared;
  if (held.files.shared && files != held.files.shared) {
    if (!files || files->empty()) {
      files = held.files.shared;
    } else {
      std::vector<const CopiedFile*> more;
      for (const CopiedFile& file : held.files) {
        if (!files->contains(file))
          more.push_back(&file);
      }
      if (!more.empty()) {
        // Shared with other paths: the path's own copy.
        if (files.use_count() > 1)
          files = keep(*files);
        std::size_t bytes = 0;
        for (const CopiedFile* file : more) {
          bytes += bytes_of(*file);
          files->insert(*file);
        }
        count(bytes);
      }
    }
  }
  kept.words.insert(held.words.begin(), held.words.end());
  kept.programs.insert(held.programs.begin(), held.programs.end());
  kept.made = kept.made || held.made;
  const bool image = may_be_image(at);
  if (image) {
    for (const CopiedFile& file : held.files) {
      CopiedFile landed = file;
      landed.to = image_key(at, file, own, word);
      bytes_ += landed.path.size() + landed.ending.size() + landed.to.size();
      image_.insert(std::move(landed));
    }
  }
  overflowed_ = paths_.size() > kMostPaths || image_.size() > kMostPaths || bytes_ > kMostBytes;
  if (!image)
    return;
  image_words_.insert(held.words.begin(), held.words.end());
  image_programs_.insert(held.programs.begin(), held.programs.end());
}

std::shared_ptr<HookFiles::Files> HookFiles::keep(Files files) {
  std::size_t bytes = 0;
  for (const CopiedFile& file : files)
    bytes += bytes_of(file);
  count(bytes);
  return std::make_shared<Files>(std::move(files));
}

void HookFiles::count(std::size_t bytes) {
  bytes_ += bytes;
  overflowed_ = overflowed_ || bytes_ > kMostBytes;
}

// Each place a file lands at counts it once: its own path (empty), a path of
// the image, or one worked out at run time, told apart by the word that
// names it, as each such word counts once.
std::string HookFiles::image_key(const std::string& at, const CopiedFile& file,
                                 const std::string& own, HookWord word) const {
  std::string path(within_image(at));
  if (path.empty())
    path = "/";
  if ((file.whole && path == file.path) ||
      (!own.empty() && path == (own.starts_with('/') ? own : "/" + own)))
    return {};
  if (is_plain(path))
    return path;
  return path + kUnknown + std::to_string(word.reading) + ":" +
         std::to_string(reinterpret_cast<std::uintptr_t>(word.word));
}

void HookFiles::make(const std::string& path) {
  if (path.empty() || overflowed_)
    return;
  const std::string at = normal(path);
  if (temporaries_.insert(at).second)
    bytes_ += at.size();
  land(at, {.made = true}, {}, {});
}

void HookFiles::forget_image() {
  std::set<CopiedFile>().swap(image_);
}

}  // namespace tevra_installer
