#include "core/archive/archive_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {
namespace {

struct Member {
  std::string path;
  unsigned char type;
  std::string link = {};
};

// A path walked as the kernel walks it on the installed system: relative
// targets from the link's folder, absolute ones from the root, ".." from
// where the walk stands, 40 links at the most.
TEST(ArchiveTree, FollowsLinksAsTheKernelWalksAPath) {
  const std::vector<Member> members = {
      {"usr/lib/firmware/a.fw", '0'},
      {"usr/share/blobs/b.bin", '0'},
      {"lib", '2', "usr/lib"},
      {"usr/lib/firmware/rel", '2', "../../share/blobs/b.bin"},
      {"usr/lib/firmware/abs", '2', "/usr/share/blobs/b.bin"},
      {"usr/lib/firmware/dir", '2', "../../share/blobs"},
      {"etc/alternatives/fw", '2', "/lib/firmware/a.fw"},
      {"usr/lib/firmware/alt.fw", '2', "/etc/alternatives/fw"},
      {"usr/lib/firmware/hard.fw", '1', "usr/share/blobs/b.bin"},
      {"loop/a", '2', "b"},
      {"loop/b", '2', "a"},
  };
  ArchiveTree tree;
  for (const auto& m : members)
    tree.add(m.path, m.type, m.type == '0' ? 4096 : 0, m.link);

  struct Case {
    std::string path;
    std::optional<std::string> stored;
  };
  for (const auto& c : std::vector<Case>{
           {"lib/firmware/a.fw", "usr/lib/firmware/a.fw"},
           {"lib/firmware/rel", "usr/share/blobs/b.bin"},
           {"lib/firmware/abs", "usr/share/blobs/b.bin"},
           {"lib/firmware/dir/b.bin", "usr/share/blobs/b.bin"},
           {"lib/firmware/dir/../blobs/b.bin", "usr/share/blobs/b.bin"},
           {"lib/firmware/dir/../../lib/firmware/a.fw", "usr/lib/firmware/a.fw"},
           {"usr/lib/firmware/alt.fw", "usr/lib/firmware/a.fw"},
           {"usr/lib/firmware/hard.fw", "usr/share/blobs/b.bin"},
           {"../../lib/firmware/a.fw", "usr/lib/firmware/a.fw"},
           {"loop/a", std::nullopt},
           {"lib/firmware/missing.fw", std::nullopt},
       }) {
    const auto file = tree.resolve(c.path);
    ASSERT_EQ(file.has_value(), c.stored.has_value()) << c.path;
    if (file) {
      EXPECT_EQ(file->stored, *c.stored) << c.path;
    }
  }
}

// Links whose targets are as long as a path may be, each leading deeper:
// found through 40 of them, as the kernel would, and not through 41.
TEST(ArchiveTree, AChainOfLongLinksEndsAtTheKernelsLimit) {
  std::string deep;
  for (int i = 0; i < 2000; ++i)
    deep += "d/";
  for (const int count : {40, 41}) {
    ArchiveTree tree;
    std::string folder = "x";
    for (int i = 0; i < count; ++i) {
      tree.add(folder + "/l" + std::to_string(i), '2', 0, deep + "l" + std::to_string(i + 1));
      folder += "/" + deep.substr(0, deep.size() - 1);
    }
    tree.add(folder + "/l" + std::to_string(count), '0', 4096);
    EXPECT_EQ(tree.resolve("x/l0").has_value(), count == 40) << count << " links";
  }
}

}  // namespace
}  // namespace tevra_installer
