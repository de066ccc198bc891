#include "core/oem_mode_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/globvars.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using tevra_test::TempDir;

class OemModeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: only a root-owned state file counts";
  }
  void TearDown() override { oem_mode = false; }
  TempDir root_;
};

TEST_F(OemModeStateTest, SwitchingWritesAndRemovesStateAndUnit) {
  OemModeState state(root_.path());
  EXPECT_FALSE(state.enabled());
  state.set_enabled(true);
  EXPECT_TRUE(state.enabled());
  EXPECT_EQ(tevra_test::read_text(state.unit_file()), OemModeState::unit_text());
  EXPECT_TRUE(std::filesystem::is_symlink(state.unit_link()));
  EXPECT_EQ(std::filesystem::canonical(state.unit_link()),
            std::filesystem::canonical(state.unit_file()));
  load_oem_mode(root_.path());
  EXPECT_TRUE(oem_mode);

  state.set_enabled(true);  // again: still one link, still on
  EXPECT_TRUE(state.enabled());

  state.set_enabled(false);
  EXPECT_FALSE(state.enabled());
  EXPECT_FALSE(std::filesystem::exists(state.state_file()));
  EXPECT_FALSE(std::filesystem::exists(state.unit_file()));
  EXPECT_FALSE(std::filesystem::is_symlink(state.unit_link()));
  load_oem_mode(root_.path());
  EXPECT_FALSE(oem_mode);
  state.set_enabled(false);  // switching off twice is no error
}

TEST_F(OemModeStateTest, StateFileOthersCouldWriteDoesNotCount) {
  OemModeState state(root_.path());
  struct Case {
    const char* what;
    uid_t owner;
    std::filesystem::perms perms;
    const char* text;
  };
  const Case cases[] = {
      {"not owned by root", 65534, std::filesystem::perms(0644), "1\n"},
      {"group-writable", 0, std::filesystem::perms(0664), "1\n"},
      {"world-writable", 0, std::filesystem::perms(0646), "1\n"},
      {"other content", 0, std::filesystem::perms(0644), "yes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.set_enabled(true);
    std::filesystem::path file = state.state_file();
    std::filesystem::remove(file);
    root_.write(std::filesystem::relative(file, root_.path()).string(), c.text);
    ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    std::filesystem::permissions(file, c.perms);
    EXPECT_FALSE(state.enabled());
    load_oem_mode(root_.path());
    EXPECT_FALSE(oem_mode);
  }
}

TEST_F(OemModeStateTest, SymlinkedStateFileDoesNotCount) {
  OemModeState state(root_.path());
  auto target = root_.write("elsewhere", "1\n");
  std::filesystem::create_directories(state.state_file().parent_path());
  std::filesystem::create_symlink(target, state.state_file());
  EXPECT_FALSE(state.enabled());
}

}  // namespace
}  // namespace tevra_installer
