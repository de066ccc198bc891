#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstddef>
#include <fstream>
#include <iterator>

#include "core/commands.h"
#include "core/file_io.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::read_text;
using tevra_test::TempDir;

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

namespace {

// Links an installed system may hold; none of them may lead a write out. The
// kernel's resolution and the component walk must agree on every case.
void check_operations_stay_inside_the_root(PathResolution resolution) {
  TempDir outside;
  TempDir root;
  std::filesystem::create_directories(root / "etc");
  std::filesystem::create_symlink(outside / "victim", root / "etc/abs-link");
  std::filesystem::create_symlink("../../../../../../" + (outside / "victim").string(),
                                  root / "etc/rel-link");
  std::filesystem::create_symlink(outside.path(), root / "linkdir");
  std::filesystem::create_symlink("loop2", root / "loop1");
  std::filesystem::create_symlink("loop1", root / "loop2");
  Chroot chroot(root.path().string(), resolution);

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

  // ".." never climbs above the root, in the path or in a link.
  chroot.create_file("/../../etc/./../etc/hosts", "h");
  EXPECT_EQ(read_text(root / "etc/hosts"), "h\n");
  EXPECT_EQ(chroot.readfile("etc/../../../linkdir//victim").size(), 5u);

  EXPECT_TRUE(chroot.isfile("/etc/abs-link"));
  EXPECT_FALSE(chroot.isfile("/etc"));
  EXPECT_FALSE(chroot.isfile("/missing"));
  EXPECT_FALSE(chroot.isfile("/loop1"));
  EXPECT_EQ(chroot.readfile("/etc/rel-link").size(), 5u);
  EXPECT_THROW(chroot.readfile("/nope"), FileNotFoundError);
  EXPECT_THROW(chroot.readfile("/nope/deeper"), FileNotFoundError);
  try {
    chroot.readfile("/loop1");
    ADD_FAILURE() << "a link loop was followed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
  }
  // A folder written to after the walk keeps its place in the target.
  chroot.replace_file("/linkdir/victim", "replaced");
  EXPECT_EQ(read_text(in_root / "victim"), "replaced");

  // The folder, mode and removal helpers of the disk steps as well.
  chroot.create_directories("/linkdir/made/below");
  EXPECT_TRUE(std::filesystem::is_directory(in_root / "made/below"));
  EXPECT_FALSE(std::filesystem::exists(outside / "made"));
  EXPECT_EQ(chroot.file_type("/linkdir"), std::filesystem::file_type::symlink);
  EXPECT_EQ(chroot.file_type("/linkdir/made"), std::filesystem::file_type::directory);
  EXPECT_THROW(FileDescriptor(chroot.open_mount_point("/linkdir")), std::system_error);
  EXPECT_NO_THROW(FileDescriptor(chroot.open_mount_point("/linkdir/made/below")));
  chroot.set_mode("/etc/abs-link", 0700);
  EXPECT_EQ(std::filesystem::status(in_root / "victim").permissions(),
            std::filesystem::perms(0700));
  outside.write("kept", "");
  EXPECT_FALSE(chroot.remove_file("/linkdir/kept"));
  EXPECT_TRUE(std::filesystem::exists(outside / "kept"));
  EXPECT_TRUE(chroot.remove_file("/linkdir/victim"));
  EXPECT_FALSE(std::filesystem::exists(in_root / "victim"));
}

}  // namespace

TEST(ChrootFiles, OperationsStayInsideTheRoot) {
  for (auto resolution : {PathResolution::kernel, PathResolution::walk}) {
    SCOPED_TRACE(resolution == PathResolution::kernel ? "kernel" : "walk");
    check_operations_stay_inside_the_root(resolution);
  }
}

namespace {

// Makes the syscall fail with ENOSYS in this process from now on, as a kernel
// that lacks it answers.
bool fail_syscall_with_enosys(long number) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// A kernel without openat2 answers ENOSYS; a seccomp filter gives that answer
// in a child process, and the files must still be reached inside the root.
TEST(ChrootFiles, WalksThePathWhereTheKernelLacksOpenat2) {
  TempDir root;
  std::filesystem::create_directories(root / "etc");
  std::filesystem::create_symlink("/etc/target", root / "etc/link");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!fail_syscall_with_enosys(SYS_openat2))
      std::_Exit(2);
    try {
      Chroot chroot(root.path().string());
      chroot.create_file("/etc/link", "x");
      std::_Exit(chroot.isfile("/etc/link") ? 0 : 1);
    } catch (...) {
      std::_Exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "seccomp filters are not available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(root / "etc/target"), "x\n");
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
