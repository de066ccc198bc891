#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// What find's tests (-name, -iname, -path, -ipath, -mindepth, -maxdepth,
// -type) say of the paths it prints below a folder it starts from, the path
// below it given by its parts ("x86_64-linux-gnu/libgcc_s.so.1"). None of
// them by default: every path.
struct FindTests {
  static constexpr std::size_t kAnyDepth = static_cast<std::size_t>(-1);
  // A shell pattern as find matches it, with case ignored for -iname and
  // -ipath.
  struct Pattern {
    std::string text;
    bool fold = false;
    auto operator<=>(const Pattern&) const = default;
  };
  // What the path's last part matches, and the path as find prints it:
  // `printed`, the folder as find prints it ("/lib/"), and the path below.
  std::vector<Pattern> names;
  std::vector<Pattern> paths;
  std::string printed;
  // How many parts the path below has: 1 for a file of the folder itself.
  std::size_t least_depth = 0;
  std::size_t most_depth = kAnyDepth;
  // False where find prints folders alone (-type d), which copy_file and
  // copy_exec find no file in.
  bool files = true;
  bool prints(std::string_view below) const;
  auto operator<=>(const FindTests&) const = default;
};

// A file a hook copies into the initramfs with copy_file or copy_exec, or
// with a command that writes it below $DESTDIR (cp, install, rsync, tar,
// cpio, cat, or any other: mv, gzip -c, dd), as far as the hook's text says
// which. Where the whole word is
// plain, `path` is the path of the installed system ("/usr/bin/gpg") or the
// pattern the shell expands there ("/lib/x86_64-linux-gnu/libnss_files*").
// Where a part of it is worked out at run time, it may be any file below the
// folder its plain start names (`path`, "" for the top) whose path ends as
// its plain end says (`ending`: "/ossl-modules/legacy.so", "" for any).
struct CopiedFile {
  std::string path;
  bool whole = true;
  std::string ending;
  // copy_exec: the libraries the program needs come with it.
  bool program = false;
  // `cp -a`, `tar c`, mv: where the path names a folder, every file below
  // it.
  bool tree = false;
  // Where it is not whole, a path find prints below the folder `path` names
  // (`find /lib -name "libgcc_s.so.[1-9]"`): those its tests let through.
  FindTests found;
  // Where it lands in the image: empty at its own path there, as copy_file
  // puts it; otherwise a key of its own for each other place ("/x.bin"), a
  // place worked out at run time told apart by the hook's word that names
  // it. A file counts once at each place.
  std::string to;
  auto operator<=>(const CopiedFile&) const = default;
};

// How ModuleScripts' reading writes what a word of a hook may be (a form):
// its text, with a byte no path holds where the shell works a part out at
// run time (kUnknown); kUnknown followed by kImage stands for $DESTDIR,
// kList with a number and kList again for each value of a list too long to
// put into forms, and after the kUnknown that stands for the paths find
// prints below a folder, kFound, what its tests say (FoundMarker), and kFound
// again.
namespace hook_form {

inline constexpr char kUnknown = '\x01';
inline constexpr char kImage = '\x02';
inline constexpr char kList = '\x03';
inline constexpr char kFound = '\x04';
inline constexpr std::string_view kPatternCharacters = "*?[";
// The image's own folder, $DESTDIR.
inline const std::string kImageRoot{kUnknown, kImage};
// The early archive before the image's (prepend_earlyinitramfs), as a
// place of the image no path of a hook's names.
inline const std::string kEarlyArchive = kImageRoot + "/" + kUnknown + kImage;
// Whether a file lands in the early archive, by its CopiedFile::to.
bool in_early_archive(std::string_view to);

bool has_pattern(std::string_view form);
bool is_plain(std::string_view form);
// A form of a path below $DESTDIR.
bool in_image(std::string_view form);
// A shell pattern that matches each name the form may be: what is worked
// out at run time matches anything.
std::string as_pattern(std::string_view form);
// A path as `cd` and the shell's names walk it, "." and ".." taken out of
// its plain start: "/opt/a/../b/." is "/opt/b".
std::string lexical_path(const std::string& form);
// A path as cp and tar name a folder: "/etc/lvm/" and "/etc/lvm/." are
// "/etc/lvm".
std::string folder_path(std::string form);
// What a copied word tells of the file; none where nothing of it is plain.
std::optional<CopiedFile> copied_file(std::string form, bool program, bool tree);

// What find's tests say of the paths it prints below a folder, carried by
// the form that stands for them: the form's start before them, and whether
// find may print folders there. Its text holds letters, digits and dots
// alone, which no reading of a form takes apart: no blank splits it, no
// backslash `read` takes out, no pattern matches in it.
struct FoundMarker {
  std::string start;
  FindTests tests;
  bool folders = true;
};
std::string marker_text(const FoundMarker& marker);
// The form with what find's tests say of a part of it let go: the part
// stands for any path.
std::string without_found(std::string_view form);

}  // namespace hook_form

// A word of a hook, told apart from those of other readings (each hook is
// one), whose texts may lie at the same place in turn.
struct HookWord {
  std::size_t reading = 0;
  const void* word = nullptr;
  auto operator<=>(const HookWord&) const = default;
};

// Where a command puts what it copies: the forms of its target, and how the
// paths it copies land there.
struct Landing {
  enum class Kind {
    // cp's last word: the copy itself; or, where that is a folder the
    // source's parent, the source at its name there.
    Named,
    // A folder (cp -t, several sources): each at its name there.
    Folder,
    // A folder (tar x -C, cpio -p, copy_file): each at its own path below
    // it.
    Below,
    // One file (a redirection, tar c -f): the data of all of them.
    Into,
  };
  std::vector<std::string> forms;
  Kind kind = Kind::Below;
  // The word that names the target.
  const void* word = nullptr;
  // Below: the folder of the sources whose paths below it are kept ("/usr"
  // for `tar c -C /usr lib | tar x -C "$DESTDIR"`); none, their whole path.
  std::string base;
};

// What a hook's commands leave where, as they run: a small file system of
// their own. Each path they write (a form, as the reading makes it) holds
// files of the installed system and words that may name what nothing
// bounds; a copy, a move, a link or an unpacked archive carries what its
// sources hold (the paths written before at, below or above them, and the
// installed system's own files there) to where it lands, inside $DESTDIR or
// outside it (a folder a hook stages its files in before it moves them
// in). The image is what lies below $DESTDIR, each file once at each place
// (CopiedFile::to), and a path whose start is worked out at run time or
// relative, but at or below one mktemp made (make): it may lie there. Nothing is removed: a path
// written in a branch that may not run keeps what it held, and a move counts at both places.
//   HookFiles files;
//   files.copy("/opt/x.bin", {.forms = {"/var/tmp/s"}, .kind = Landing::Kind::Folder}, word);
//   files.copy("/var/tmp/s/x.bin", {.forms = {hook_form::kImageRoot + "/opt"},
//                                   .kind = Landing::Kind::Folder}, word);
//   files.image();  // {{.path = "/opt/x.bin"}}
// A path whose form starts with what is worked out at run time names those
// written at the same form, or below or above it, and where the hook surely
// made one of them (mktemp, cp) nothing else; otherwise it counts as a word
// that names what nothing bounds too, wherever it lands. Past kMostPaths paths or files of the
// image, or kMostBytes of them and of the files kept at paths outside it, the image may be any
// file (overflowed()).
class HookFiles {
 public:
  static constexpr std::size_t kMostPaths = 1 << 16;
  // What the paths and files kept take, about.
  static constexpr std::size_t kMostBytes = 32 << 20;

  // Copies what `source` names: each path written before that it names or
  // lies below or above (a folder written whole), what the system holds
  // there where it names the image's path, or the installed system's file
  // (its program's libraries with it). A source nothing of which is plain
  // lands as `word`, which names what nothing bounds. Returns the paths
  // looked at, for the reading's bound of work.
  std::size_t copy(const std::string& source, const Landing& landing, HookWord word,
                   bool program = false, bool tree = false);
  // What nothing bounds (an archive unpacked, a list not kept) put where
  // the landing says.
  void unbounded(const Landing& landing, HookWord word, bool program = false);
  // A path the hook makes empty (mktemp): a word worked out at run time that
  // names it names what is written there, nothing else; what lands there
  // lies outside the image.
  void make(const std::string& path);

  const std::set<CopiedFile>& image() const { return image_; }
  // The words in the image that name what nothing bounds, and those of them
  // that copy_exec copies.
  const std::set<HookWord>& unbounded_words() const { return image_words_; }
  const std::set<HookWord>& unbounded_programs() const { return image_programs_; }
  bool overflowed() const { return overflowed_; }
  // Where the image may hold any file, nothing more need be told of it.
  void forget_image();

 private:
  // The files a path holds, shared by each path the same ones land at (a
  // hook that copies a staged folder many times keeps its files once), and
  // copied before more land where others share them.
  using Files = std::set<CopiedFile>;
  struct SharedFiles {
    std::shared_ptr<Files> shared;
    Files::const_iterator begin() const { return shared ? shared->begin() : end(); }
    Files::const_iterator end() const { return shared ? shared->end() : Files::const_iterator(); }
  };
  struct Held {
    SharedFiles files;
    std::set<HookWord> words;
    std::set<HookWord> programs;
    // Whether the hook surely made it.
    bool made = false;
  };
  enum class Relation { Same, Below, Above };
  // A path written before that a source names: the same (or one its pattern
  // may name), one below it, from `below` on, or a folder above it.
  struct Related {
    std::string key;
    Relation relation;
    std::size_t below = 0;
  };

  bool may_be_image(const std::string& at) const;
  std::vector<Related> related(const std::string& source, bool tree, std::size_t& looked) const;
  void land(const std::string& at, const Held& held, const std::string& own, HookWord word);
  // Files kept anew at a path outside the image or in it, which count
  // against kMostBytes as the image's own do.
  std::shared_ptr<Files> keep(Files files);
  void count(std::size_t bytes);
  std::string image_key(const std::string& at, const CopiedFile& file, const std::string& own,
                        HookWord word) const;

  std::map<std::string, Held> paths_;
  // The paths with a part worked out at run time or a pattern, by the plain
  // start of their forms.
  std::multimap<std::string, std::string> stems_;
  std::set<CopiedFile> image_;
  // The paths mktemp made.
  std::set<std::string> temporaries_;
  std::set<HookWord> image_words_;
  std::set<HookWord> image_programs_;
  std::size_t bytes_ = 0;
  bool overflowed_ = false;
};

}  // namespace tevra_installer
