// What a hook's commands leave in the image is followed from path to path:
// a file staged outside the image and moved in, a folder copied whole and a
// part of it copied on, each file counted once at each place it lands.
#include "core/archive/hook_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tevra_installer;
using hook_form::kImageRoot;
using hook_form::kUnknown;

namespace {

const int kWords[4] = {};
const HookWord kFirst{1, &kWords[0]};
const HookWord kSecond{1, &kWords[1]};

Landing in_image(const std::string& path, Landing::Kind kind = Landing::Kind::Named) {
  return {.forms = {kImageRoot + path}, .kind = kind};
}

Landing staged(const std::string& path, Landing::Kind kind = Landing::Kind::Named) {
  return {.forms = {path}, .kind = kind};
}

}  // namespace

// Where a copy lands decides its place: its own path, as copy_file puts it
// (also cp into the folder of its own path), or another one, which counts
// it once more.
TEST(HookFiles, AFileCountsOnceAtEachPlace) {
  struct Case {
    const char* what;
    std::string source;
    Landing landing;
    std::string to;
  };
  const std::vector<Case> cases{
      {"copy_file", "/opt/a.bin", {.forms = {kImageRoot}}, ""},
      {"cp into its own folder", "/opt/a.bin", in_image("/opt"), ""},
      {"cp into a folder of its own name", "/opt/a.bin", in_image("/opt/", Landing::Kind::Folder),
       ""},
      {"cp to another name", "/opt/a.bin", in_image("/a.bin"), "/a.bin"},
      {"cp into another folder", "/opt/a.bin", in_image("/x", Landing::Kind::Folder), "/x/a.bin"},
      {"tar x below another folder", "/opt/a.bin", in_image("/x"), "/x"},
      {"below the folder it was archived from",
       "/opt/fw/a.bin",
       {.forms = {kImageRoot + "/lib"}, .base = "/opt"},
       "/lib/fw/a.bin"},
      {"a redirection", "/opt/a.bin", in_image("/all", Landing::Kind::Into), "/all"},
  };
  for (const auto& c : cases) {
    HookFiles files;
    files.copy(c.source, c.landing, kFirst);
    ASSERT_EQ(files.image().size(), 1u) << c.what;
    EXPECT_EQ(files.image().begin()->path, c.source) << c.what;
    EXPECT_EQ(files.image().begin()->to, c.to) << c.what;
  }

  // A place worked out at run time is told apart by the word that names it.
  HookFiles files;
  const Landing anywhere = in_image(std::string("/") + kUnknown);
  files.copy("/opt/a.bin", anywhere, kFirst);
  files.copy("/opt/a.bin", anywhere, kFirst);
  EXPECT_EQ(files.image().size(), 1u);
  files.copy("/opt/a.bin", anywhere, kSecond);
  EXPECT_EQ(files.image().size(), 2u);
}

// A file staged outside the image, by name or below a folder, is carried
// with every copy on; a copy of a file in the image carries what was put
// there, and a part of a folder copied whole is that part alone.
TEST(HookFiles, WhatIsWrittenIsCarriedToWhereItLands) {
  HookFiles files;
  files.copy("/opt/fw/a.bin", staged("/var/tmp/s/a.bin"), kFirst);
  files.copy("/opt/fw/b.bin", staged("/var/tmp/s", Landing::Kind::Folder), kFirst);
  files.copy("/var/tmp/s/*", in_image("/lib/firmware", Landing::Kind::Folder), kFirst);
  files.copy("/opt/app", in_image("/opt/app"), kFirst, false, true);
  files.copy(kImageRoot + "/opt/app/bin/tool", in_image("/bin/tool"), kFirst);
  std::set<std::string> landed;
  for (const CopiedFile& file : files.image())
    landed.insert(file.path + " at " + file.to);
  const std::set<std::string> expected{
      "/opt/fw/a.bin at /lib/firmware/a.bin", "/opt/fw/b.bin at /lib/firmware/b.bin",
      "/var/tmp/s/* at /lib/firmware/*",  // the system's own files there, if any
      "/opt/app at ", "/opt/app/bin/tool at /bin/tool"};
  EXPECT_EQ(landed, expected);
  EXPECT_TRUE(files.unbounded_words().empty());
}

// Paths a staged folder's files are copied to keep them once for all of
// them: a file added at one of those paths lands with what it holds alone.
TEST(HookFiles, FilesCarriedToManyPathsAreKeptApart) {
  HookFiles files;
  files.copy("/opt/fw/a.bin", staged("/var/tmp/s", Landing::Kind::Folder), kFirst);
  files.copy("/var/tmp/s", staged("/var/tmp/c"), kFirst, false, true);
  files.copy("/var/tmp/s", staged("/var/tmp/d"), kFirst, false, true);
  files.copy("/opt/fw/b.bin", staged("/var/tmp/c/a.bin", Landing::Kind::Into), kFirst);
  files.copy("/var/tmp/s/a.bin", in_image("/s.bin"), kFirst);
  files.copy("/var/tmp/c/a.bin", in_image("/c.bin"), kFirst);
  files.copy("/var/tmp/d/a.bin", in_image("/d.bin"), kFirst);
  std::set<std::string> landed;
  for (const CopiedFile& file : files.image()) {
    if (file.path.starts_with("/opt/fw/"))
      landed.insert(file.path + " at " + file.to);
  }
  const std::set<std::string> expected{"/opt/fw/a.bin at /s.bin", "/opt/fw/a.bin at /c.bin",
                                       "/opt/fw/b.bin at /c.bin", "/opt/fw/a.bin at /d.bin"};
  EXPECT_EQ(landed, expected);
}

// A path worked out at run time from its start (a folder mktemp makes in
// $TMPDIR) names what was written at the same form; where the hook made it,
// nothing else. Where it made none, it names what nothing bounds.
TEST(HookFiles, APathWorkedOutAtRunTimeNamesWhatWasWrittenThere) {
  const std::string temporary = std::string(1, kUnknown) + "/x." + kUnknown;
  HookFiles made;
  made.make(temporary);
  made.copy("/opt/a.bin", staged(temporary, Landing::Kind::Folder), kFirst);
  made.copy(temporary + "/" + kUnknown, in_image("/x"), kSecond);
  ASSERT_EQ(made.image().size(), 1u);
  EXPECT_EQ(made.image().begin()->path, "/opt/a.bin");
  EXPECT_TRUE(made.unbounded_words().empty());

  HookFiles unknown;
  unknown.copy(temporary + "/" + kUnknown, in_image("/x"), kSecond);
  EXPECT_TRUE(unknown.image().empty());
  EXPECT_EQ(unknown.unbounded_words(), std::set<HookWord>{kSecond});
}

// A path whose start the reading cannot work out (a folder worked out at
// run time, a relative path in a folder so) may be one of the image's: what
// lands there counts, but below a folder mktemp made there.
TEST(HookFiles, APathNotWorkedOutMayBeTheImages) {
  const std::string folder = std::string(1, kUnknown) + "/d";
  for (const std::string& at : {folder + "/x", std::string("d/x")}) {
    HookFiles files;
    files.copy("/opt/a.bin", staged(at), kFirst);
    ASSERT_EQ(files.image().size(), 1u) << at;
    EXPECT_EQ(files.image().begin()->path, "/opt/a.bin");
    EXPECT_FALSE(files.image().begin()->to.empty());
  }
  HookFiles made;
  made.make(folder);
  made.copy("/opt/a.bin", staged(folder + "/x"), kFirst);
  made.copy("/opt/b.bin", staged(folder), kFirst);
  EXPECT_TRUE(made.image().empty());
  made.copy("/opt/c.bin", staged(std::string(1, kUnknown) + "/e"), kFirst);
  EXPECT_EQ(made.image().size(), 1u);
}

// Past its bound of paths it has overflowed: the image may hold any file.
TEST(HookFiles, ManyPathsOverflow) {
  HookFiles files;
  for (std::size_t i = 0; i <= HookFiles::kMostPaths && !files.overflowed(); ++i)
    files.copy("/opt/a.bin", staged("/var/tmp/" + std::to_string(i)), kFirst);
  EXPECT_TRUE(files.overflowed());
}
