#include "oem_tool/mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/file_io.h"

#include "oem_tool/main.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt_oem_integration {
namespace {

namespace fs = std::filesystem;
using tevra_installer::OemModeState;

// The application object of a test that builds windows itself.
struct QtApp {
  int argc = 1;
  char name[8] = "oemtool";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

// A system under a temporary root with the programs the OEM unit needs,
// and the tool started from the account "olga".
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: the mode counts only in a root-owned file";
    tevra_test::install_oem_unit_programs(root);
  }
  QString label(MainWindow& window) { return window.findChild<QLabel*>("mode_label")->text(); }
  void click(MainWindow& window) { window.findChild<QPushButton*>("switch_button")->click(); }

  tevra_test::ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
  tevra_test::TempDir root;
  OemModeState state{root.path()};
  std::optional<std::string> account = "olga";
  MainWindow::CurrentUser current_user = [this] { return account; };
};

// Root, at the maximum level: the entry shows the window, whose button
// switches the mode on and off again.
TEST_F(MainWindowTest, RootSwitchesTheModeOnAndOff) {
  std::vector<bool> seen;
  std::vector<QString> labels;
  auto env = OemToolEnv::system();
  env.uid = [] { return 0u; };
  env.has_max_mic = [](tevra_installer::TevraEdition) { return true; };
  env.make_window = [&]() -> std::unique_ptr<QWidget> {
    auto window = std::make_unique<MainWindow>(state, current_user);
    QTimer::singleShot(0, [&, w = window.get()] {
      labels.push_back(label(*w));
      for (int i = 0; i < 2; ++i) {
        click(*w);
        seen.push_back(state.enabled());
        labels.push_back(label(*w));
      }
      qApp->exit(0);
    });
    return window;
  };
  char name[] = "tevra-installer-qt-oem-integration";
  char* argv[] = {name, nullptr};
  int argc = 1;
  EXPECT_EQ(run_oem_tool(argc, argv, env), 0);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], "OEM integration mode is off.");
  EXPECT_EQ(labels[1], "OEM integration mode is on: the OEM installation starts at the next boot.");
  EXPECT_EQ(labels[2], labels[0]);
  EXPECT_FALSE(fs::exists(state.unit_file()));
}

// Whatever keeps the OEM configuration from starting is said in the window,
// and the mode stays off.
TEST_F(MainWindowTest, WhatKeepsTheModeOffIsShown) {
  QtApp app;
  struct Case {
    const char* what;
    std::function<void()> spoil;
    QString shown;
  };
  const Case cases[] = {
      {"no account", [&] { account.reset(); }, "from the account that prepared the system"},
      {"unit cannot be written",
       [&] { root.write(fs::relative(state.unit_file(), root.path()) / "x", ""); },
       QString::fromStdString(state.unit_file().string())},
      {"installer missing",
       [&] { fs::remove(root / fs::path(OemModeState::installer_program()).relative_path()); },
       "is not installed"},
      {"no xinit", [&] { fs::remove(root / "usr/bin/xinit"); }, "package xinit"},
      {"no X server", [&] { fs::remove(root / "usr/bin/Xorg"); }, "package xserver-xorg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    MainWindow window(state, current_user);
    click(window);
    EXPECT_FALSE(state.enabled());
    EXPECT_TRUE(label(window).contains(c.shown)) << label(window).toStdString();
    EXPECT_TRUE(label(window).endsWith("OEM integration mode is off."));
    account = "olga";
    fs::remove_all(state.unit_file());
    tevra_test::install_oem_unit_programs(root);
  }
}

TEST_F(MainWindowTest, AModeWhoseUnitIsGoneIsSwitchedOffWhenTheWindowOpens) {
  QtApp app;
  state.enable("olga");
  fs::remove(state.unit_file());
  MainWindow window(state, current_user);
  EXPECT_FALSE(state.enabled());
  EXPECT_TRUE(label(window).contains(QString::fromStdString(state.unit_file().string())));
  EXPECT_TRUE(label(window).endsWith("OEM integration mode is off."));
}

// A failure stays in the window until a switch succeeds; from then on the
// window tells the mode alone.
TEST_F(MainWindowTest, ASuccessfulSwitchClearsTheFailureShown) {
  QtApp app;
  struct Case {
    const char* what;
    std::function<void()> before_opening;
    int failing_clicks;
    QString failure;
  };
  const Case cases[] = {
      {"a click without an account", [&] { account.reset(); }, 1,
       "from the account that prepared the system"},
      {"a unit gone when the window opens",
       [&] {
         state.enable("olga");
         fs::remove(state.unit_file());
       },
       0, QString::fromStdString(state.unit_file().string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before_opening();
    MainWindow window(state, current_user);
    for (int i = 0; i < c.failing_clicks; ++i)
      click(window);
    ASSERT_TRUE(label(window).contains(c.failure)) << label(window).toStdString();
    account = "olga";
    click(window);
    EXPECT_EQ(label(window).toStdString(),
              "OEM integration mode is on: the OEM installation starts at the next boot.");
    state.disable();
  }
}

// Nothing can be removed from a folder with the immutable attribute, not
// even by root: the state file in it cannot be removed while this is alive.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (!fd_ || ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0)
      return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  bool set() const { return set_; }

 private:
  tevra_installer::FileDescriptor fd_;
  bool set_ = false;
};

// A switch that fails leaves the state as it is, and the window says both:
// the failure, and whether the OEM installation still starts at the next
// boot.
TEST_F(MainWindowTest, AStateThatCannotBeRemovedIsShownAsItIs) {
  QtApp app;
  struct Case {
    const char* what;
    bool unit_gone;
    QString state_shown;
  };
  const Case cases[] = {
      {"switched off by the button", false,
       "OEM integration mode is on: the OEM installation starts at the next boot."},
      {"unit gone when the window opens", true,
       "OEM integration mode is on, but the OEM installation cannot start at the next boot:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.enable("olga");
    if (c.unit_gone)
      fs::remove(state.unit_file());
    {
      ImmutableFolder frozen(state.state_file().parent_path());
      if (!frozen.set())
        GTEST_SKIP() << "the file system of the temporary folder has no immutable attribute";
      MainWindow window(state, current_user);
      if (!c.unit_gone)
        click(window);
      EXPECT_TRUE(state.enabled());
      const QString shown = label(window);
      EXPECT_TRUE(shown.startsWith("The OEM integration mode could not be switched:"))
          << shown.toStdString();
      EXPECT_TRUE(shown.contains(QString::fromStdString(state.state_file().string())))
          << shown.toStdString();
      EXPECT_TRUE(shown.contains(c.state_shown)) << shown.toStdString();
      if (c.unit_gone) {
        EXPECT_TRUE(shown.contains(QString::fromStdString(state.unit_file().string())))
            << shown.toStdString();
      }
      EXPECT_EQ(window.findChild<QPushButton*>("switch_button")->text(),
                "Disable OEM integration mode");
    }
    state.disable();
  }
}

// A state that names no account cannot start the OEM installation: the
// window says so and offers to switch the mode on again.
TEST_F(MainWindowTest, AStateWithoutAnAccountIsNamedAndCanBeReplaced) {
  QtApp app;
  state.enable("olga");
  std::ofstream(state.state_file()) << "1\n";
  MainWindow window(state, current_user);
  EXPECT_TRUE(label(window).contains("names no account")) << label(window).toStdString();
  EXPECT_TRUE(label(window).endsWith("OEM integration mode is off."))
      << label(window).toStdString();
  click(window);
  EXPECT_EQ(state.account(), "olga");
  EXPECT_EQ(label(window),
            "OEM integration mode is on: the OEM installation starts at the next boot.");
}

}  // namespace
}  // namespace tevra_installer_qt_oem_integration
