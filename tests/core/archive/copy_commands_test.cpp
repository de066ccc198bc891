// What cp, install, rsync, tar, cpio, xargs and find -exec are told to copy
// is read from their words as their options give them meaning: an option's
// value is no file, a target is none of the sources.
#include "core/archive/copy_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tevra_installer;

namespace {

// Each word of the text one plain word; "$@" one the shell may make many.
std::vector<CommandWord> words_of(const std::string& text) {
  std::vector<CommandWord> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word == "\"$@\"" ? CommandWord{{"a", "b"}, true} : CommandWord{{word}});
  return words;
}

std::string shown(const CommandWord& word) {
  std::string text;
  for (const std::string& form : word.forms)
    text += (text.empty() ? "" : "|") + form;
  return word.spread ? "[" + text + "]" : text;
}

std::string shown(const std::vector<CommandWord>& words) {
  std::string text;
  for (const CommandWord& word : words)
    text += (text.empty() ? "" : " ") + shown(word);
  return text;
}

}  // namespace

// cp, install, rsync, mv and ln copy their sources into their target, the
// last word or -t's folder (a folder where there are several), whole folders
// where an option says so (mv always), with their paths below it where
// --parents says so; `install -d` and a command of one word copy nothing.
TEST(CopyCommands, CpInstallAndRsyncCopyTheirSourcesIntoTheirTarget) {
  struct Case {
    const char* name;
    const char* words;
    std::optional<std::string> sources;  // none: copies nothing
    std::string target;
    bool tree = false;
    bool folder = false;
    bool parents = false;
  };
  const std::vector<Case> cases{
      {"cp", "-a /etc/lvm/ /image/etc/lvm/", "/etc/lvm/", "/image/etc/lvm/", true},
      {"cp", "-p /a /b /image", "/a /b", "/image", false, true},
      {"cp", "-pR /a /image", "/a", "/image", true},
      {"cp", "--recursive -S .old /a /image", "/a", "/image", true},
      {"cp", "-t /image /a /b", "/a /b", "/image", false, true},
      {"cp", "-pt/image /a", "/a", "/image", false, true},
      {"cp", "--target-directory=/image -r /a", "/a", "/image", true, true},
      {"cp", "--target-directory /image /a", "/a", "/image", false, true},
      {"cp", "--parents -a /usr/lib/a /image", "/usr/lib/a", "/image", true, false, true},
      {"cp", "-- -a /image", "-a", "/image"},
      {"cp", "/a \"$@\"", "/a [a|b]", "[a|b]", false, true},
      {"cp", "/a", std::nullopt, ""},
      {"install", "-m 0755 -o root /a /image/bin", "/a", "/image/bin"},
      {"install", "-Dm644 /a /image/etc/a", "/a", "/image/etc/a"},
      {"install", "-d /image/etc", std::nullopt, ""},
      {"rsync", "-av /a/ /image/a", "/a/", "/image/a", true},
      {"rsync", "--exclude tmp -l /a /image", "/a", "/image"},
      {"rsync", "-e ssh -a /a /image", "/a", "/image", true},
      {"rsync", "-ae ssh /a /image", "/a", "/image", true},
      {"install", "-d -m 0755 /image/a /image/b", std::nullopt, ""},
      {"install", "--directory /image/a /image/b", std::nullopt, ""},
      {"rsync", "-aR /usr/lib/a /image", "/usr/lib/a", "/image", true, false, true},
      {"mv", "/a /image", "/a", "/image", true},
      {"mv", "-t /image /a", "/a", "/image", true, true},
      {"ln", "-f /a /image/b", "/a", "/image/b"},
  };
  for (const auto& c : cases) {
    const auto copying = copying_words(c.name, words_of(c.words));
    SCOPED_TRACE(std::string(c.name) + " " + c.words);
    ASSERT_EQ(copying.has_value(), c.sources.has_value());
    if (!copying)
      continue;
    EXPECT_EQ(shown(copying->sources), *c.sources);
    EXPECT_EQ(shown(copying->target), c.target);
    EXPECT_EQ(copying->tree, c.tree);
    EXPECT_EQ(copying->into_folder, c.folder);
    EXPECT_EQ(copying->parents, c.parents);
  }
}

// tar creates or extracts, in its old form or with options; its members
// are named after the folder of the -C before them, and an archive through
// a compressor may unpack to any size.
TEST(CopyCommands, TarsWordsSayWhatItArchivesAndWhereItExtracts) {
  struct Case {
    const char* words;
    bool create, extract, compressed, listed;
    std::string file, directory, members;
  };
  const std::vector<Case> cases{
      {"c -C /opt fw data", true, false, false, false, "", "/opt", "/opt/fw /opt/data"},
      {"cf - -C / opt/fw /abs", true, false, false, false, "-", "/", "/opt/fw /abs"},
      {"-cf - /opt/fw -C /usr lib", true, false, false, false, "-", "/usr", "/opt/fw /usr/lib"},
      {"--create --file=- --directory /opt fw", true, false, false, false, "-", "/opt", "/opt/fw"},
      {"-c -T /etc/list", true, false, false, false, "", "", ""},
      {"-c -T", true, false, false, true, "", "", ""},
      {"x -C /image", false, true, false, false, "", "/image", ""},
      {"-xf - -C/image", false, true, false, false, "-", "/image", ""},
      {"xzf /opt/a.tgz -C /image", false, true, true, false, "/opt/a.tgz", "/image", ""},
      {"--extract --zstd --file /opt/a.tar.zst", false, true, true, false, "/opt/a.tar.zst", "",
       ""},
  };
  for (const auto& c : cases) {
    const TarWords tar = tar_words(words_of(c.words), 16);
    SCOPED_TRACE(c.words);
    EXPECT_EQ(tar.create, c.create);
    EXPECT_EQ(tar.extract, c.extract);
    EXPECT_EQ(tar.compressed, c.compressed);
    EXPECT_EQ(tar.listed, c.listed);
    EXPECT_EQ(tar.file ? shown(*tar.file) : "", c.file);
    EXPECT_EQ(tar.directory ? shown(*tar.directory) : "", c.directory);
    EXPECT_EQ(shown(tar.members), c.members);
  }
  // Each list of members with the folder of the -C before it.
  const TarWords listing = tar_words(words_of("c -T /etc/a -C /opt --files-from=/etc/b"), 16);
  ASSERT_EQ(listing.lists.size(), 2u);
  EXPECT_EQ(shown(listing.lists[0].file), "/etc/a");
  EXPECT_EQ(listing.lists[0].directory, std::nullopt);
  EXPECT_EQ(shown(listing.lists[1].file), "/etc/b");
  EXPECT_EQ(shown(*listing.lists[1].directory), "/opt");
  // A member after a folder of more forms than given may be any member.
  EXPECT_TRUE(tar_words({{{"-c"}}, {{"-C"}}, {{"/a", "/b", "/c"}}, {{"x", "y"}}}, 5).listed);
  EXPECT_FALSE(tar_words({{{"-c"}}, {{"-C"}}, {{"/a", "/b", "/c"}}, {{"x"}}}, 5).listed);
}

// cpio copies the paths it reads into a folder in its pass-through mode, or
// writes an archive of them in its copy-out mode; xargs runs its command
// with the items it reads where -I's string stands, or after its words;
// find's -exec commands get the paths it finds where "{}" stands.
TEST(CopyCommands, CpioXargsAndFindRunWhatTheyAreGiven) {
  EXPECT_EQ(shown(*cpio_words(words_of("-pdm /image")).target), "/image");
  EXPECT_EQ(shown(*cpio_words(words_of("--pass-through -R root:root /image")).target), "/image");
  EXPECT_EQ(shown(*cpio_words(words_of("-0 -H newc -p /image")).target), "/image");
  const CpioWords out = cpio_words(words_of("-o -H newc"));
  EXPECT_EQ(out.target, std::nullopt);
  EXPECT_TRUE(out.create);
  EXPECT_EQ(out.file, std::nullopt);
  EXPECT_EQ(shown(*cpio_words(words_of("-ov -F /image/a.cpio")).file), "/image/a.cpio");
  EXPECT_EQ(shown(*cpio_words(words_of("--create --file=/image/a.cpio")).file), "/image/a.cpio");
  EXPECT_EQ(shown(*cpio_words(words_of("-oO/image/a.cpio")).file), "/image/a.cpio");
  EXPECT_FALSE(cpio_words(words_of("-i -F /opt/a.cpio")).create);

  const CommandWord items{{"/opt/a", "/opt/b"}, true};
  struct XargsCase {
    const char* words;
    std::string command;
    std::string input_file;
  };
  const std::vector<XargsCase> cases{
      {"-I{} cp {} /image/opt", "cp /opt/a|/opt/b /image/opt", ""},
      {"-I % cp -a %/x /image", "cp -a /opt/a/x|/opt/b/x /image", ""},
      {"-i cp {} /image", "cp /opt/a|/opt/b /image", ""},
      {"-0 -n 1 cp -t /image", "cp -t /image [/opt/a|/opt/b]", ""},
      {"--max-args=2 -r cp -t /image", "cp -t /image [/opt/a|/opt/b]", ""},
      {"-a /etc/list -d x cp -t /image", "cp -t /image [/opt/a|/opt/b]", "/etc/list"},
  };
  for (const auto& c : cases) {
    const XargsWords xargs = xargs_words(words_of(c.words));
    SCOPED_TRACE(c.words);
    EXPECT_EQ(shown(*with_items(xargs, items, 16)), c.command);
    EXPECT_EQ(xargs.input_file ? shown(*xargs.input_file) : "", c.input_file);
  }
  // Past the forms given, the command's words are none.
  EXPECT_EQ(with_items(xargs_words(words_of("-I{} cp {}/{} /image")), items, 1), std::nullopt);

  const CommandWord found{{"/opt/fw", "/opt/fw/*"}, true};
  EXPECT_EQ(find_commands(words_of("-type f -exec cp {} /image ; -print"), found).size(), 1u);
  const auto exec = find_commands(words_of("-type f -exec cp {} /image ;"), found);
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(shown(exec.front()), "cp /opt/fw|/opt/fw/* /image");
  const auto execdir = find_commands(words_of("-name *.link -execdir cp -pt /image {} +"), found);
  ASSERT_EQ(execdir.size(), 1u);
  EXPECT_EQ(shown(execdir.front()), "cp -pt /image [/opt/fw|/opt/fw/*]");
  EXPECT_TRUE(find_commands(words_of("-type f -print"), found).empty());
}
