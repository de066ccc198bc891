#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// What the commands that copy files (cp, install, rsync, tar, cpio, and
// xargs and find running them) are told to copy, read from their words as
// their options give them meaning. Nothing is run; a word is what a reading
// of a script knows of it.

// A word of a command: the texts it may be, where a part worked out at run
// time is a byte of the reader's own, and whether the shell may make it any
// number of words ("$@", an unquoted pattern). An option is a word of one
// text that starts with "-".
struct CommandWord {
  std::vector<std::string> forms;
  bool spread = false;
  bool operator==(const CommandWord&) const = default;
};

// What cp, install, rsync, mv or ln copies (ln: links, mv: moves): its
// sources into the target (the last word, or -t's folder), whole folders
// with -r, -R or -a (mv: always); each at its name in the target where that
// is a folder (-t, or several sources), at its whole path below it with
// cp's --parents or rsync's -R.
struct CopyingWords {
  std::vector<CommandWord> sources;
  CommandWord target;
  bool tree = false;
  bool into_folder = false;
  bool parents = false;
};
// None for another command, for `install -d`, which makes folders, and for
// one with nothing to copy.
std::optional<CopyingWords> copying_words(std::string_view name,
                                          const std::vector<CommandWord>& words);

// What tar is told to do: create an archive of its members or extract one,
// with `file` ("-" for the standard streams, none where it names none), the
// folder the last -C names, and each member after the folder a -C before it
// names ("-C /opt data" is "/opt/data").
struct TarWords {
  bool create = false;
  bool extract = false;
  // Through a compressor (-z, -J, --zstd, -a ...): the data it unpacks may
  // be any size.
  bool compressed = false;
  // Members that its words do not name: any.
  bool listed = false;
  // Files whose lines name members (-T), each with the folder the -C before
  // it names.
  struct List {
    CommandWord file;
    std::optional<CommandWord> directory;
  };
  std::vector<List> lists;
  std::optional<CommandWord> file;
  std::optional<CommandWord> directory;
  std::vector<CommandWord> members;
  // For each form of each member, the folder of the -C before it that it
  // was joined to ("" for none): it is archived by its path below there.
  std::vector<std::vector<std::string>> bases;
};
// Both the old form ("tar cf - ...") and options ("tar -x -f - -C dir"). A
// member joined to a folder of more than `most` forms may be any member.
TarWords tar_words(const std::vector<CommandWord>& words, std::size_t most);

// What cpio is told to do with the paths it reads: copy them into a folder
// (`cpio -p DIR`), or write an archive of their files (`cpio -o`) to the
// file -F or -O names, or to its output where none is named; or to unpack
// an archive (`cpio -i`) from the file -F or -I names, or from its input,
// into the folder -D names, or the one it works in.
struct CpioWords {
  std::optional<CommandWord> target;
  bool create = false;
  bool extract = false;
  std::optional<CommandWord> file;
  std::optional<CommandWord> directory;
};
CpioWords cpio_words(const std::vector<CommandWord>& words);

// What xargs is told: the command it runs, with where -I's string stands the
// items it reads, or after its words where none is given, and the file it
// reads them from (-a) in place of its input.
struct XargsWords {
  std::vector<CommandWord> command;
  std::optional<std::string> replace;
  std::optional<CommandWord> input_file;
};
XargsWords xargs_words(const std::vector<CommandWord>& words);
// The command's words with the items put in: none past `most` forms of a
// word.
std::optional<std::vector<CommandWord>> with_items(const XargsWords& xargs,
                                                   const CommandWord& items, std::size_t most);

// The commands find's -exec, -execdir, -ok and -okdir run, from its
// expression's words, with each path it finds where "{}" stands.
std::vector<std::vector<CommandWord>> find_commands(const std::vector<CommandWord>& expression,
                                                    const CommandWord& found);

}  // namespace tevra_installer
