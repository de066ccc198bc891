#include "oem_tool/mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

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

// A system under a temporary root with the graphical installer installed,
// and the tool started from the account "olga".
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: the mode counts only in a root-owned file";
    install_program();
  }
  void install_program() {
    root.write(fs::path(OemModeState::installer_program()).relative_path().string(), "#!/bin/sh\n",
               true);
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
    install_program();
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

}  // namespace
}  // namespace tevra_installer_qt_oem_integration
