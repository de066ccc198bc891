// The Elbrus-8C platform fixes run for real through chroot, in a small root
// made of the running system's /usr (read-only) with a writable /usr/sbin;
// package tools are stubs first on PATH.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/setup/e2k8c/setup.h"
#include "tests/support/setup_support.h"
#include "tests/support/target_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class SetupE2K8CChrootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "chroot and mounts need root";
    root = std::make_unique<tevra_test::MiniRoot>();
    root->expose(stubs.dir());
    sbin = *root / "usr/sbin";
    ASSERT_EQ(::mount("tmpfs", sbin.c_str(), "tmpfs", 0, "mode=0755"), 0);
    root->write("usr/sbin/update-initramfs", "#!/bin/sh\necho real\n");
    settings = std::make_unique<tevra_test::SetupSettings>(root->path().string());
    SettingsManager::systeminfo->scripts_path = scripts.path().string();
    setup = std::make_unique<SetupE2K8C>();
  }
  void TearDown() override {
    setup.reset();
    settings.reset();
    if (!sbin.empty())
      ::umount2(sbin.c_str(), MNT_DETACH);
    root.reset();
  }

  // A stub that notes "<name> <arguments>" as one line of a journal shared
  // by all.
  void stub(const std::string& name, const std::string& body = "exit 0") {
    const std::string journal = (stubs.dir() / "journal").string();
    stubs.add(name, "printf '%s' \"" + name + " $*\" | tr '\\n' ' ' >> " + journal +
                        "\nprintf '\\n' >> " + journal + "\n" + body);
  }
  Strings journal() const {
    const auto file = stubs.dir() / "journal";
    return fs::exists(file) ? tevra_test::lines_of(file) : Strings{};
  }

  tevra_test::StubBin stubs;
  tevra_test::TempDir scripts;
  std::unique_ptr<tevra_test::MiniRoot> root;
  fs::path sbin;
  std::unique_ptr<tevra_test::SetupSettings> settings;
  std::unique_ptr<SetupE2K8C> setup;
};

}  // namespace

TEST_F(SetupE2K8CChrootTest, TmpdirAndTheInitramfsReplacement) {
  tevra_test::LogSpy log;
  setup->fix_tmpdir();
  EXPECT_TRUE(fs::is_directory(*root / "root/tmp"));
  EXPECT_THROW(setup->fix_tmpdir(), CommandError);

  setup->apply_optimization_hacks();
  const fs::path program = sbin / "update-initramfs";
  EXPECT_TRUE(fs::is_symlink(program));
  EXPECT_EQ(fs::read_symlink(program), "/bin/true");
  EXPECT_EQ(tevra_test::read_text(sbin / "update-initramfs.bak"), "#!/bin/sh\necho real\n");

  setup->remove_optimization_hacks();
  EXPECT_FALSE(fs::is_symlink(program));
  EXPECT_EQ(tevra_test::read_text(program), "#!/bin/sh\necho real\n");
  EXPECT_FALSE(fs::exists(sbin / "update-initramfs.bak"));
  EXPECT_THROW(setup->remove_optimization_hacks(), CommandError);

  const Strings lines = log.lines();
  for (const char* text :
       {"Fixing temporary directory", "Applying optimization hacks", "Removing optimization hacks"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << text;
}

TEST_F(SetupE2K8CChrootTest, ConsoleFontsBindOnlyVirtualAndSerialTerminals) {
  stub("mount", "exit 1");
  struct Case {
    std::optional<std::string> tty;
    Strings journal;
  };
  const Case cases[] = {
      {"/dev/tty1", {"mount --bind /dev/null /dev/tty1"}},
      {"/dev/ttyS0", {"mount --bind /dev/null /dev/ttyS0"}},
      {"/dev/pts/0", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    fs::remove(stubs.dir() / "journal");
    setup->tty_name = [&] { return c.tty; };
    tevra_test::LogSpy log;
    EXPECT_NO_THROW(setup->fix_console_setup_broken_fonts());
    EXPECT_EQ(journal(), c.journal) << c.tty.value_or("no terminal");
    EXPECT_EQ(log.lines().front(), "Fixing broken console fonts");
  }
}

TEST_F(SetupE2K8CChrootTest, GraphicsDriversOnlyForRevision1cWithTheGLPackage) {
  stub("dpkg-query", "echo not-installed");
  stub("apt-get");
  stub("ln");
  stub("ldconfig");
  for (const std::string revision : {"1C", "1c\n", "2", ""}) {
    tevra_test::LogSpy log;
    setup->fix_graphics_drivers(revision);
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_TRUE(journal().empty());

  tevra_test::LogSpy quiet;
  setup->fix_graphics_drivers("1c");
  EXPECT_EQ(journal().size(), 1u) << ::testing::PrintToString(journal());
  for (const auto& line : quiet.lines())
    EXPECT_EQ(line.find("Fixing"), std::string::npos);
}

TEST_F(SetupE2K8CChrootTest, GraphicsDriversOn1cInstallTheVivanteDriverInOrder) {
  stub("dpkg-query", "echo installed");
  stub("apt-get");
  stub("ln");
  stub("ldconfig");
  scripts.write("xorg.conf", "Section \"Device\"\nEndSection\n");
  root->write("etc/environment", "LANG=C\n");
  root->write("etc/X11/qim-dm/qim-dmrc", "[X]\nReserveServers=:1,:2\nOther=1\n");
  fs::create_directories(*root / "etc/modules-load.d");
  fs::create_directories(*root / "etc/ld.so.conf.d");

  tevra_test::LogSpy log;
  setup->fix_graphics_drivers("1c");
  const Strings j = journal();
  ASSERT_EQ(j.size(), 9u);
  EXPECT_TRUE(j[0].starts_with("dpkg-query ")) << j[0];
  EXPECT_TRUE(j[0].ends_with(" libgl1:e2k-8c")) << j[0];
  EXPECT_TRUE(j[1].starts_with("apt-get ")) << j[1];
  EXPECT_TRUE(j[1].ends_with(" install vivante vivante-dev")) << j[1];
  const Strings links(j.begin() + 2, j.begin() + 8);
  EXPECT_EQ(links,
            (Strings{"ln -sf /usr/lib/vivante/libGL.so /usr/lib/e2k-linux-gnu/libGL.so",
                     "ln -sf /usr/lib/vivante/libGL.so.1 /usr/lib/e2k-linux-gnu/libGL.so.1",
                     "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.2",
                     "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.2.0",
                     "ln -sf /usr/lib/vivante/libGL.so.1.2 /usr/lib/e2k-linux-gnu/libGL.so.1.7.0",
                     "ln -sf /usr/lib/vivante/dri/vivante_dri.so "
                     "/usr/lib/e2k-linux-gnu/dri/vivante_dri.so"}));
  EXPECT_EQ(j[8], "ldconfig ");

  EXPECT_EQ(tevra_test::read_text(*root / "etc/X11/xorg.conf"), "Section \"Device\"\nEndSection\n");
  EXPECT_EQ(tevra_test::read_text(*root / "etc/modules-load.d/vivante.conf"), "vivante\ngalcore\n");
  EXPECT_EQ(tevra_test::read_text(*root / "etc/ld.so.conf.d/vivante.conf"), "/usr/lib/vivante/\n");
  EXPECT_EQ(tevra_test::read_text(*root / "etc/environment"),
            "LANG=C\n\nQMLSCENE_DEVICE=softwarecontext\n");
  EXPECT_EQ(tevra_test::read_text(*root / "etc/X11/qim-dm/qim-dmrc"),
            "[X]\nReserveServers=\nOther=1\n");
  // Logged after the package test, before the driver packages.
  const Strings lines = log.lines();
  const auto logged =
      std::find(lines.begin(), lines.end(), "Fixing graphics settings on 1c elbrus");
  ASSERT_NE(logged, lines.end());
  EXPECT_NE(lines.front().find("dpkg-query"), std::string::npos);
  ASSERT_NE(logged + 1, lines.end());
  EXPECT_NE((logged + 1)->find("apt-get"), std::string::npos);

  // Without the display manager's file the fix still completes.
  fs::remove(*root / "etc/X11/qim-dm/qim-dmrc");
  EXPECT_NO_THROW(setup->fix_graphics_drivers("1c"));
  // Without the scripts' xorg.conf it fails.
  fs::remove(scripts / "xorg.conf");
  EXPECT_THROW(setup->fix_graphics_drivers("1c"), std::system_error);
}
