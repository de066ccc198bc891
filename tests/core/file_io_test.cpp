#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/beneath_root.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::TempDir;
namespace fs = std::filesystem;

// A folder reaped with the installer goes when the installer is killed, where
// no destructor runs.
TEST(TemporaryFolder, AReapedOneGoesWhenTheInstallerIsKilled) {
  TempDir dir;
  const fs::path folder = tevra_test::path_of_killed([&](const auto& said) {
    const TemporaryFolder folder(dir.path(), true);
    said(folder.path());
  });
  ASSERT_FALSE(folder.empty());
  for (int tries = 0; tries < 200 && fs::exists(folder); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(folder));
}

// Nothing is written or read through a link below the root: a link in place
// of a folder stops the walk, one in place of a file is replaced or refused.
TEST(BeneathRoot, NeverFollowsALink) {
  TempDir root, outside;
  fs::create_directories(root / "etc");
  fs::create_symlink(outside.path(), root / "etc/apt");
  fs::create_symlink(outside / "secret", root / "etc/secret");
  outside.write("secret", "of this machine");
  const BeneathRoot below(root.path());
  EXPECT_FALSE(below.create_file("etc/apt/sources.list", 0644));
  EXPECT_FALSE(below.create_link("etc/apt/k.gpg", "/"));
  EXPECT_FALSE(below.folder("etc/apt/trusted.gpg.d", true));
  EXPECT_FALSE(below.open_file("etc/secret"));
  EXPECT_FALSE(below.folder("../x", true));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);

  // The link itself is replaced, never what it leads to.
  ASSERT_TRUE(below.create_file("etc/secret", 0600));
  EXPECT_EQ(tevra_test::read_text(outside / "secret"), "of this machine");
  below.own_folder("etc/apt/lists");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "etc/apt")));
  EXPECT_TRUE(fs::is_directory(root / "etc/apt/lists"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}
