#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>

#include "core/commands.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevra_test::LogSpy;
using tevra_test::read_text;
using tevra_test::TempDir;

TEST(FileHelpers, CreateAndAppend) {
  TempDir dir;
  const std::string p = (dir / "f").string();
  LogSpy spy;
  create_file(p, "T");
  create_file(p, "T");
  EXPECT_EQ(read_text(p), "T\n");
  create_file(p, "");
  EXPECT_EQ(read_text(p), "\n");
  create_file(p, "A\n");
  EXPECT_EQ(read_text(p), "A\n\n");

  create_file(p, "A");
  append_file(p, "B");
  EXPECT_EQ(read_text(p), "A\n\nB\n");
  std::ofstream(p, std::ios::trunc) << "A";
  append_file(p, "C");
  EXPECT_EQ(read_text(p), "A\nC\n");

  const std::string missing = (dir / "new").string();
  append_file(missing, "B");
  EXPECT_EQ(read_text(missing), "\nB\n");

  auto lines = spy.lines();
  EXPECT_EQ(lines.at(0), "creating file \"" + p + "\" with content \"T\"");
  EXPECT_EQ(lines.at(5), "appending \"B\" to file \"" + p + "\"");
}

TEST(FileHelpers, CreateInMissingFolderFailsAfterLogging) {
  TempDir dir;
  LogSpy spy;
  EXPECT_THROW(create_file((dir / "no/such/file").string(), "x"), std::system_error);
  EXPECT_EQ(spy.lines().size(), 1u);
}

TEST(FileHelpers, ReadfileLineEnds) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A\nB", {"A\n", "B"}}, {"A\r\nB\r\n", {"A\n", "B\n"}}, {"A\rB", {"A\n", "B"}}, {"", {}},
      {"\n\n", {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    auto p = dir.write("r", c.content);
    EXPECT_EQ(readfile(p.string()), c.lines) << c.content;
  }
}

TEST(FileHelpers, ReadfileErrors) {
  TempDir dir;
  LogSpy spy;
  EXPECT_THROW(readfile((dir / "missing").string()), FileNotFoundError);
  try {
    readfile(dir.path().string());
    FAIL();
  } catch (const FileNotFoundError&) {
    FAIL() << "a folder is not a missing file";
  } catch (const std::system_error&) {
  }
  EXPECT_THAT(spy.lines(), IsEmpty());
}

TEST(ChrootFiles, PathMapping) {
  struct Case {
    const char* root;
    const char* path;
    const char* mapped;
  };
  const Case cases[] = {
      {"/mnt/target", "/etc/hosts", "/mnt/target/etc/hosts"},
      {"/mnt/target", "etc/hosts", "/mnt/target/etc/hosts"},
      {"/mnt/target", "///etc", "/mnt/target/etc"},
      {"/mnt/target", "", "/mnt/target/"},
      {"/mnt/target", "/", "/mnt/target/"},
      {"/mnt/target", "/../x", "/mnt/target/../x"},
      {"/mnt/target/", "/etc", "/mnt/target/etc"},
      {"/", "/etc/hosts", "/etc/hosts"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Chroot(c.root).path(c.path), c.mapped);
}

TEST(ChrootFiles, OperationsStayInsideTheRoot) {
  TempDir outside;
  TempDir root;
  std::filesystem::create_directories(root / "etc");
  // Links an installed system may hold; none of them may lead a write out.
  std::filesystem::create_symlink(outside / "victim", root / "etc/abs-link");
  std::filesystem::create_symlink("../../../../../../" + (outside / "victim").string(),
                                  root / "etc/rel-link");
  std::filesystem::create_symlink(outside.path(), root / "linkdir");
  Chroot chroot(root.path().string());

  // Inside the target the folder the links name does not exist yet.
  EXPECT_THROW(chroot.create_file("/etc/abs-link", "x"), FileNotFoundError);
  EXPECT_FALSE(std::filesystem::exists(outside / "victim"));

  // Once it does, all three links lead to the same file of the target.
  const auto in_root = root.path() / outside.path().relative_path();
  std::filesystem::create_directories(in_root);
  chroot.create_file("/etc/abs-link", "in target");
  chroot.append_file("etc/rel-link", "more");
  chroot.append_file("/linkdir/victim", "x");
  EXPECT_FALSE(std::filesystem::exists(outside / "victim"));
  EXPECT_EQ(read_text(in_root / "victim"), "in target\n\nmore\n\nx\n");

  EXPECT_TRUE(chroot.isfile("/etc/abs-link"));
  EXPECT_FALSE(chroot.isfile("/etc"));
  EXPECT_FALSE(chroot.isfile("/missing"));
  EXPECT_EQ(chroot.readfile("/etc/rel-link").size(), 5u);
  EXPECT_THROW(chroot.readfile("/nope"), FileNotFoundError);
}

TEST(ChrootFiles, ReplaceFileIsAtomicAndKeepsMode) {
  TempDir root;
  auto p = root.write("etc/hosts", "old\n");
  ::chmod(p.c_str(), 0640);
  Chroot chroot(root.path().string());
  chroot.replace_file("/etc/hosts", "new\n");
  EXPECT_EQ(read_text(p), "new\n");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "etc"), {}), 1);

  std::filesystem::create_symlink("/etc/passwd", root / "etc/link");
  EXPECT_THROW(chroot.replace_file("/etc/link", "x"), std::system_error);
}
