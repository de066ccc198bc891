// What hooks copy by patterns and words worked out at run time is searched
// for in the archive's names, all of it in one walk, as the shell would
// expand it.
#include "core/archive/archive_listing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace tevra_installer;

namespace {

ArchiveListing listing_of(const std::vector<std::string>& paths) {
  ArchiveListing listing;
  for (const std::string& path : paths)
    listing.add(path);
  return listing;
}

}  // namespace

// Each path found once, with the tags of all that found it: below a folder
// with an ending (a whole name, or more of the path), below the top, by a
// pattern of its folder's names, whose plain start may be the whole name, or
// of a folder's pattern, or below any folder a pattern matches, however deep;
// a name starting with "." only where the pattern does.
TEST(ListingSearch, FindsEachPathOnceWithTheTagsThatFoundIt) {
  const ArchiveListing listing = listing_of(
      {"opt/fw/a.bin", "opt/fw/sub/b.bin", "opt/fwx/c.bin", "opt/fw.bin", "opt/other/a.bin",
       "opt/.fwhidden/d.bin", "usr/lib/x86_64-linux-gnu/ossl-modules/legacy.so",
       "usr/lib/i386-linux-gnu/libnss_files.so.2", "usr/lib/x86_64-linux-gnu/libnss_files.so.2",
       "usr/sbin/fsck", "usr/sbin/fsck.ext4", "usr/sbin/.fsck.hidden", "usr/sbin/mdadm"});
  ListingSearch search;
  search.add_below("opt/fw", "", 1);
  search.add_below("", "/ossl-modules/legacy.so", 2);
  search.add_below("opt", "/a.bin", 4);
  search.add_pattern("usr/sbin/fsck.*", 8);
  search.add_pattern("usr/sbin/mdadm*", 8);
  search.add_pattern("usr/lib/*/libnss_files*", 16);
  search.add_tree("opt/fw*", 32);
  search.add_tree("usr/lib/x86_64-*", 64);
  // A test takes the path below its folder.
  search.add_below_if(
      "opt",
      [](std::string_view below) { return below == "fw/sub/b.bin" || below == "other/a.bin"; },
      128);
  search.add_below_if(
      "", [](std::string_view below) { return below == "usr/sbin/mdadm"; }, 128);
  std::map<std::string, unsigned> found;
  const std::size_t tried = search.run(listing, 1000, [&](const std::string& path, unsigned tags) {
    EXPECT_TRUE(found.emplace(path, tags).second) << path;
  });
  EXPECT_LE(tried, 1000u);
  EXPECT_EQ(found, (std::map<std::string, unsigned>{
                       {"opt/fw/a.bin", 1 | 4 | 32},
                       {"opt/fw/sub/b.bin", 1 | 32 | 128},
                       {"opt/fwx/c.bin", 32},
                       {"opt/fw.bin", 32},
                       {"opt/other/a.bin", 4 | 128},
                       {"usr/lib/x86_64-linux-gnu/ossl-modules/legacy.so", 2 | 64},
                       {"usr/lib/i386-linux-gnu/libnss_files.so.2", 16},
                       {"usr/lib/x86_64-linux-gnu/libnss_files.so.2", 16 | 64},
                       {"usr/sbin/fsck.ext4", 8},
                       {"usr/sbin/mdadm", 8 | 128},
                   }));
}

// The tries grow with the names and what is sought above them; past the
// bound given the search stops and says so.
TEST(ListingSearch, StopsPastTheTriesGiven) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i)
    paths.push_back("f" + std::to_string(i) + "/x");
  const ArchiveListing listing = listing_of(paths);
  ListingSearch search;
  for (int i = 0; i < 100; ++i)
    search.add_below("", "/e" + std::to_string(i) + "/x", 1);
  std::size_t found = 0;
  EXPECT_GT(search.run(listing, 10000, [&](const std::string&, unsigned) { ++found; }), 10000u);
  EXPECT_EQ(found, 0u);
  EXPECT_LE(search.run(listing, 1 << 20, [](const std::string&, unsigned) {}),
            std::size_t{1} << 20);
}
