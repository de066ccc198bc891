/*
 * Reads the words of copying commands (cp, install, rsync, mv, ln, tar, cpio) and of xargs and
 * find, and works out what they copy, from where and to where, without running them. A word
 * carries the forms it may take and a mark for one that spreads into many names, so results are
 * sets of possible paths. The readers walk the words with one index, which the option helpers move
 * on when an option takes the next word as its value. For xargs and find the result is the inner
 * command, with the items put in place, in the same kind of words. Limits on the number of forms
 * keep combinations from growing without bound.
 */
#include "core/archive/copy_commands.h"

#include <algorithm>
#include <array>

namespace tevra_installer {
namespace {

// How cp, install and rsync take their options: the short ones that take a
// value, those that copy folders whole, those that make it copy nothing.
struct CopierRules {
  // Compared whole with the command's name, so a path such as "/bin/cp" finds no rules here.
  std::string_view name;
  // A letter found here ends its bundle, since the rest of the bundle or the next word is its
  // value.
  std::string_view valued;
  std::string_view recursive;
  std::string_view copying_nothing;
};
// mv has no recursive letter because copying_words treats it as taking whole folders from the
// start.
constexpr std::array<CopierRules, 5> kCopiers = {{{"cp", "tS", "rRa", ""},
                                                  {"install", "mogtS", "", "d"},
                                                  {"rsync", "efBTM", "ra", ""},
                                                  {"mv", "tS", "", ""},
                                                  {"ln", "tS", "", ""}}};
// Their long options that take the next word where no "=" joins a value.
constexpr std::array<std::string_view, 21> kValuedLong = {"--target-directory",
                                                          "--suffix",
                                                          "--mode",
                                                          "--owner",
                                                          "--group",
                                                          "--rsh",
                                                          "--exclude",
                                                          "--include",
                                                          "--filter",
                                                          "--files-from",
                                                          "--exclude-from",
                                                          "--include-from",
                                                          "--chmod",
                                                          "--chown",
                                                          "--temp-dir",
                                                          "--partial-dir",
                                                          "--backup-dir",
                                                          "--compare-dest",
                                                          "--copy-dest",
                                                          "--link-dest",
                                                          "--strip-program"};
// tar's letters whose value is the next word, or the rest of a bundle that
// starts with "-", and those that compress.
constexpr std::string_view kTarValued = "fCTXbKNgVHLFI";
// "I" is among the valued letters too: it both takes a program as its value and means that the
// archive is compressed. "--use-compress-program" is in both long lists for the same reason.
constexpr std::string_view kTarCompressing = "zjJZaI";
constexpr std::array<std::string_view, 13> kTarCompressors = {"--gzip",
                                                              "--gunzip",
                                                              "--ungzip",
                                                              "--bzip2",
                                                              "--xz",
                                                              "--lzma",
                                                              "--lzip",
                                                              "--lzop",
                                                              "--zstd",
                                                              "--compress",
                                                              "--uncompress",
                                                              "--auto-compress",
                                                              "--use-compress-program"};
constexpr std::array<std::string_view, 8> kTarValuedLong = {
    "--file",         "--directory", "--files-from",           "--exclude",
    "--exclude-from", "--format",    "--use-compress-program", "--transform"};
// cpio's letters and long options that take a value.
constexpr std::string_view kCpioValued = "RHEFIOMCD";
constexpr std::array<std::string_view, 8> kCpioValuedLong = {
    "--owner",   "--format",  "--file",      "--pattern-file",
    "--message", "--io-size", "--directory", "--block-size"};
// xargs's letters and long options that take a value.
constexpr std::string_view kXargsValued = "dEILnPsa";
// "--replace" is left out because its value comes only after "=": in "xargs --replace cp {} /dst",
// "cp" has to stay the start of the command.
constexpr std::array<std::string_view, 7> kXargsValuedLong = {
    "--delimiter", "--max-lines", "--max-args",        "--max-procs",
    "--max-chars", "--arg-file",  "--process-slot-var"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Only a word with one certain form is read as an option; one that may take several forms, or
// spreads, counts as an operand. A lone "-" is an operand too, the usual name for standard input
// or output. The view returned points into the word, which has to outlive it.
std::optional<std::string_view> option_of(const CommandWord& word) {
  if (word.spread || word.forms.size() != 1 || !word.forms.front().starts_with('-') ||
      word.forms.front() == "-")
    return std::nullopt;
  return word.forms.front();
}

CommandWord word_of(std::string_view text) {
  return {{std::string(text)}};
}

// A long option's name and value, "=" joining it or the next word where it
// is one of those that take one.
template <std::size_t N>
std::pair<std::string_view, std::optional<CommandWord>> long_option(
    std::string_view option, const std::array<std::string_view, N>& valued,
    const std::vector<CommandWord>& words, std::size_t& i) {
  // "--mode=755" gives "--mode" and "755" without a look at the list. For "--mode 755" the index
  // moves on to "755", so that the caller's loop does not read it again as an operand. With no
  // word left, the option comes back without a value.
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  if (equals != std::string_view::npos)
    return {name, word_of(option.substr(equals + 1))};
  if (is_one_of(name, valued) && i + 1 < words.size())
    return {name, words[++i]};
  return {name, std::nullopt};
}

// A short option's value: the rest of its bundle, or the next word.
CommandWord short_value(std::string_view option, std::size_t letter,
                        const std::vector<CommandWord>& words, std::size_t& i) {
  // In "-t/usr" the value is "/usr". In "-at" nothing follows the "t", so the next word is taken
  // and the index moved onto it; with no next word, the value is a word without forms.
  if (letter + 1 < option.size())
    return word_of(option.substr(letter + 1));
  return i + 1 < words.size() ? words[++i] : CommandWord{};
}

// Each form of the text with `from` replaced by each form of `by`; none
// past `most`.
std::optional<std::vector<std::string>> replaced(const std::vector<std::string>& forms,
                                                 std::string_view from,
                                                 const std::vector<std::string>& by,
                                                 std::size_t most) {
  std::vector<std::string> result;
  for (const std::string& form : forms) {
    // A form without the placeholder stays as one form, however many values there are.
    if (form.find(from) == std::string::npos) {
      result.push_back(form);
      continue;
    }
    // One value fills all the places in a form: "{}:{}" with "a" and "b" gives "a:a" and "b:b",
    // not "a:b". Where there are no values, a form holding the placeholder disappears.
    for (const std::string& value : by) {
      std::string next;
      std::size_t at = 0;
      for (std::size_t found = form.find(from); found != std::string::npos;
           found = form.find(from, at)) {
        // The search goes on behind the placeholder in the original form, so a value that itself
        // contains the placeholder is not replaced again.
        next += form.substr(at, found - at) + value;
        at = found + from.size();
      }
      result.push_back(next + form.substr(at));
      if (result.size() > most)
        return std::nullopt;
    }
  }
  return result;
}

}  // namespace

std::optional<CopyingWords> copying_words(std::string_view name,
                                          const std::vector<CommandWord>& words) {
  const auto rules = std::find_if(kCopiers.begin(), kCopiers.end(),
                                  [&](const CopierRules& each) { return each.name == name; });
  if (rules == kCopiers.end())
    return std::nullopt;
  std::vector<CommandWord> operands;
  std::optional<CommandWord> target;
  // mv takes a folder with all that is in it and has no option for that, so its tree flag is set
  // at once.
  bool tree = name == "mv", nothing = false, options = true, parents = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto option = options ? option_of(words[i]) : std::nullopt;
    if (!option) {
      operands.push_back(words[i]);
    } else if (*option == "--") {
      // Words after "--" are operands even where they start with "-".
      options = false;
    } else if (option->starts_with("--")) {
      // One list of valued long options serves all five commands. The call may move the index past
      // the value.
      auto [long_name, value] = long_option(*option, kValuedLong, words, i);
      if (long_name == "--target-directory" && value)
        target = std::move(*value);
      tree = tree || long_name == "--recursive" || long_name == "--archive";
      parents = parents || long_name == "--parents" || long_name == "--relative";
      // "install --directory" makes folders and copies no file, like its letter "d"; the name is
      // checked because other commands could use the option in another sense.
      nothing = nothing || (name == "install" && long_name == "--directory");
    } else {
      // In "cp -rt/dst a", "r" sets the tree flag, then "t" takes "/dst" as the target and ends
      // the bundle.
      for (std::size_t letter = 1; letter < option->size(); ++letter) {
        const char c = (*option)[letter];
        tree = tree || rules->recursive.find(c) != std::string_view::npos;
        parents = parents || (name == "rsync" && c == 'R');
        nothing = nothing || rules->copying_nothing.find(c) != std::string_view::npos;
        if (rules->valued.find(c) == std::string_view::npos)
          continue;
        CommandWord value = short_value(*option, letter, words, i);
        if (c == 't')
          target = std::move(value);
        // The rest of the bundle was the value or is empty, so it must not be read as more
        // letters.
        break;
      }
    }
  }
  if (nothing)
    return std::nullopt;
  // Taken before the last operand can become the target: a target named by an option is a folder
  // by itself, while a last operand is one only under the conditions below.
  bool into_folder = target.has_value();
  if (!target && !operands.empty()) {
    // A last word the shell makes many names both sources and the target.
    target = operands.back();
    // A plain last operand is only the target, so it leaves the sources. With "cp a" nothing is
    // then left to copy, and the result is none.
    if (!operands.back().spread)
      operands.pop_back();
  }
  if (!target || operands.empty())
    return std::nullopt;
  // The target is already off the list here: "cp a b" leaves one source and b may be the new
  // file's name, while "cp a b dir" leaves two, which only a folder can take. A spread source may
  // be many files and so counts as several.
  into_folder = into_folder || operands.size() > 1 ||
                std::any_of(operands.begin(), operands.end(),
                            [](const CommandWord& word) { return word.spread; });
  return CopyingWords{std::move(operands), std::move(*target), tree, into_folder, parents};
}

namespace {

// What a letter of tar's, with its value, says.
void tar_letter(char letter, std::optional<CommandWord> value, TarWords& tar) {
  tar.create = tar.create || letter == 'c';
  tar.extract = tar.extract || letter == 'x';
  tar.compressed = tar.compressed || kTarCompressing.find(letter) != std::string_view::npos;
  // short_value gives a word without forms when the command ends after the letter, so having a
  // value is not enough to have a list.
  const bool list = value && !value->forms.empty();
  // The list is stored with the folder in force at this point; a later -C does not change it.
  if (letter == 'T' && list)
    tar.lists.push_back({*value, tar.directory});
  // A list that cannot be named leaves the members unknown, which this flag records.
  tar.listed = tar.listed || (letter == 'T' && !list);
  // The value is moved from at most once, as the letter can be only one of "f" and "C".
  if (letter == 'f' && value)
    tar.file = std::move(value);
  if (letter == 'C' && value)
    tar.directory = std::move(value);
}

// The long names set the same fields as tar_letter, so the two have to be kept in step. Here a
// missing value is no value at all, not a word without forms.
void tar_long(std::string_view name, std::optional<CommandWord> value, TarWords& tar) {
  tar.create = tar.create || name == "--create";
  tar.extract = tar.extract || name == "--extract" || name == "--get";
  tar.compressed = tar.compressed || is_one_of(name, kTarCompressors);
  if (name == "--files-from" && value)
    tar.lists.push_back({*value, tar.directory});
  tar.listed = tar.listed || (name == "--files-from" && !value);
  if (name == "--file" && value)
    tar.file = std::move(value);
  if (name == "--directory" && value)
    tar.directory = std::move(value);
}

// A member after the folder the last -C named; an absolute one as it is.
// Past `most` forms, members may be any.
void add_member(const CommandWord& member, TarWords& tar, std::size_t most) {
  if (!tar.directory) {
    tar.members.push_back(member);
    // members and bases run in parallel, with one base for each form. Without a -C these are empty
    // strings, as many as the member has forms.
    tar.bases.emplace_back(member.forms.size());
    return;
  }
  CommandWord joined{.spread = member.spread};
  std::vector<std::string> bases;
  for (const std::string& form : member.forms) {
    if (form.starts_with('/')) {
      joined.forms.push_back(form);
      // An absolute form takes no folder, but still needs its empty base to keep the two lists in
      // step.
      bases.emplace_back();
      continue;
    }
    // Each form is joined to each form of the folder: two names under three possible folders make
    // six.
    for (const std::string& folder : tar.directory->forms) {
      joined.forms.push_back(folder.ends_with('/') ? folder + form : folder + "/" + form);
      // The base loses its closing "/", so "/dst/" and "/dst" give the same one; "/" is kept, as
      // it would otherwise become empty.
      bases.push_back(folder.ends_with('/') && folder.size() > 1
                          ? folder.substr(0, folder.size() - 1)
                          : folder);
      if (joined.forms.size() > most) {
        // The member is dropped whole rather than kept in part, and the flag says that the members
        // known are not all there may be.
        tar.listed = true;
        return;
      }
    }
  }
  tar.members.push_back(std::move(joined));
  tar.bases.push_back(std::move(bases));
}

}  // namespace

TarWords tar_words(const std::vector<CommandWord>& words, std::size_t most) {
  TarWords tar;
  std::size_t i = 0;
  // The old form: a first word of letters whose values are the next words.
  if (!words.empty() && !words.front().spread && words.front().forms.size() == 1 &&
      !words.front().forms.front().starts_with('-')) {
    const std::string letters = words.front().forms.front();
    // Values are taken in the order of the letters: in "tar xfC a.tar /dst", "f" gets "a.tar" and
    // then "C" gets "/dst".
    for (const char letter : letters) {
      std::optional<CommandWord> value;
      if (kTarValued.find(letter) != std::string_view::npos && i + 1 < words.size())
        value = words[++i];
      tar_letter(letter, std::move(value), tar);
    }
    // The index stands on the last word used, the letters themselves or the last value, so one
    // step leads to the first unread word.
    ++i;
  }
  bool options = true;
  for (; i < words.size(); ++i) {
    const auto option = options ? option_of(words[i]) : std::nullopt;
    if (!option) {
      // The member is joined to the folder known so far, so it matters whether a -C stands before
      // or after it.
      add_member(words[i], tar, most);
    } else if (*option == "--") {
      options = false;
    } else if (option->starts_with("--")) {
      auto [name, value] = long_option(*option, kTarValuedLong, words, i);
      tar_long(name, std::move(value), tar);
    } else {
      // In "-xzf a.tar", "x" and "z" go through without a value, and "f", with nothing behind it,
      // takes "a.tar".
      for (std::size_t letter = 1; letter < option->size(); ++letter) {
        const char c = (*option)[letter];
        if (kTarValued.find(c) == std::string_view::npos) {
          tar_letter(c, std::nullopt, tar);
          continue;
        }
        tar_letter(c, short_value(*option, letter, words, i), tar);
        break;
      }
    }
  }
  return tar;
}

CpioWords cpio_words(const std::vector<CommandWord>& words) {
  bool passing = false;
  CpioWords cpio;
  std::optional<CommandWord> operand;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto option = option_of(words[i]);
    if (!option) {
      // Only the first operand is kept; whether it means anything is known only after the loop.
      if (!operand)
        operand = words[i];
    } else if (option->starts_with("--")) {
      auto [name, value] = long_option(*option, kCpioValuedLong, words, i);
      passing = passing || name == "--pass-through";
      cpio.create = cpio.create || name == "--create";
      cpio.extract = cpio.extract || name == "--extract";
      if (name == "--file" && value)
        cpio.file = std::move(value);
      else if (name == "--directory" && value)
        cpio.directory = std::move(value);
    } else {
      for (std::size_t letter = 1; letter < option->size(); ++letter) {
        const char c = (*option)[letter];
        passing = passing || c == 'p';
        cpio.create = cpio.create || c == 'o';
        cpio.extract = cpio.extract || c == 'i';
        if (kCpioValued.find(c) == std::string_view::npos)
          continue;
        CommandWord value = short_value(*option, letter, words, i);
        // "F", "O" and "I" all name the archive, so the last one given wins.
        if (c == 'F' || c == 'O' || c == 'I')
          cpio.file = std::move(value);
        else if (c == 'D')
          cpio.directory = std::move(value);
        break;
      }
    }
  }
  // The operand is the folder copied to only in pass-through mode. As "-p" may come after it, this
  // waits until all the words have been read; in the other modes the operand is dropped.
  if (passing)
    cpio.target = std::move(operand);
  return cpio;
}

XargsWords xargs_words(const std::vector<CommandWord>& words) {
  XargsWords xargs;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const auto option = option_of(words[i]);
    // The first word that is no option starts the command, and the options behind it belong to
    // that command, not to xargs.
    if (!option)
      break;
    if (option->starts_with("--")) {
      auto [name, value] = long_option(*option, kXargsValuedLong, words, i);
      // Without a joined value, or with a word that is not one certain form, the placeholder is
      // the usual "{}".
      if (name == "--replace")
        xargs.replace = value && value->forms.size() == 1 ? value->forms.front() : "{}";
      if (name == "--arg-file" && value)
        xargs.input_file = std::move(value);
      continue;
    }
    // -i and -e take a value only joined to them.
    if (option->starts_with("-i")) {
      // "-i%" makes "%" the placeholder and "-i" alone "{}". The next word is not touched, since
      // it may already be the command.
      xargs.replace = option->size() > 2 ? std::string(option->substr(2)) : "{}";
      continue;
    }
    for (std::size_t letter = 1; letter < option->size(); ++letter) {
      const char c = (*option)[letter];
      if (kXargsValued.find(c) == std::string_view::npos)
        continue;
      // In "-I{}" the value is the rest of the bundle, in "-I {}" the next word, which the index
      // then passes.
      CommandWord value = short_value(*option, letter, words, i);
      if (c == 'I' && value.forms.size() == 1)
        xargs.replace = value.forms.front();
      if (c == 'a')
        xargs.input_file = std::move(value);
      break;
    }
  }
  // For "xargs -0 -I{} cp {} /dst" this leaves "cp", "{}" and "/dst". Where the options take up
  // all the words, the command is empty.
  xargs.command.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return xargs;
}

std::optional<std::vector<CommandWord>> with_items(const XargsWords& xargs,
                                                   const CommandWord& items, std::size_t most) {
  std::vector<CommandWord> command = xargs.command;
  // Without a placeholder the items go at the end as one spread word, so that a reader such as
  // copying_words takes them for many names.
  if (!xargs.replace) {
    command.push_back({items.forms, true});
    return command;
  }
  // All words are searched, the command's name included, and a placeholder inside a longer word
  // counts: "/dst/{}" with "a" and "b" becomes "/dst/a" and "/dst/b".
  for (CommandWord& word : command) {
    auto forms = replaced(word.forms, *xargs.replace, items.forms, most);
    if (!forms)
      return std::nullopt;
    word.forms = std::move(*forms);
  }
  return command;
}

std::vector<std::vector<CommandWord>> find_commands(const std::vector<CommandWord>& expression,
                                                    const CommandWord& found) {
  std::vector<std::vector<CommandWord>> commands;
  const auto is = [](const CommandWord& word, std::string_view text) {
    return !word.spread && word.forms.size() == 1 && word.forms.front() == text;
  };
  for (std::size_t i = 0; i < expression.size(); ++i) {
    if (!is(expression[i], "-exec") && !is(expression[i], "-execdir") &&
        !is(expression[i], "-ok") && !is(expression[i], "-okdir"))
      continue;
    std::size_t end = i + 1;
    // The command ends at ";" or "+", or with the expression where neither follows.
    while (end < expression.size() && !is(expression[end], ";") && !is(expression[end], "+"))
      ++end;
    // With "+" find puts many paths for "{}" at once.
    const bool many = end < expression.size() && is(expression[end], "+");
    std::vector<CommandWord> command;
    // This moves the outer index too and leaves it on the closing word, so the search for further
    // actions goes on behind it.
    for (++i; i < end; ++i) {
      CommandWord word = expression[i];
      // The limit cannot be passed, so the result below may be read without a test: three forms
      // and two found paths make six at most, under a limit of nine. With no found path, the three
      // forms at most stay as they are.
      auto forms =
          replaced(word.forms, "{}", found.forms, (found.forms.size() + 1) * word.forms.size());
      // Only a word the paths were put into becomes many names. The old and new forms are compared
      // here, so this has to come before the new ones are moved in.
      word.spread = word.spread || (many && forms != word.forms);
      word.forms = std::move(*forms);
      command.push_back(std::move(word));
    }
    if (!command.empty())
      commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace tevra_installer
