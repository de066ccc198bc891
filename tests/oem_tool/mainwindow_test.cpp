#include "oem_tool/mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "oem_tool/main.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt_oem_integration {
namespace {

// Root, at the maximum level: the entry shows the window, whose button
// switches the mode of a system under a temporary root on and off again.
TEST(MainWindowTest, RootSwitchesTheModeOnAndOff) {
  if (!tevra_test::is_root())
    GTEST_SKIP() << "needs root: the mode counts only in a root-owned file";
  tevra_test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  tevra_test::TempDir root;
  tevra_installer::OemModeState state(root.path());
  std::vector<bool> seen;
  std::vector<QString> labels;

  auto env = OemToolEnv::system();
  env.uid = [] { return 0u; };
  env.has_max_mic = [](tevra_installer::TevraEdition) { return true; };
  env.make_window = [&]() -> std::unique_ptr<QWidget> {
    auto window = std::make_unique<MainWindow>(state);
    QTimer::singleShot(0, [&, w = window.get()] {
      auto* button = w->findChild<QPushButton*>("switch_button");
      auto* label = w->findChild<QLabel*>("mode_label");
      labels.push_back(label->text());
      for (int i = 0; i < 2; ++i) {
        button->click();
        seen.push_back(state.enabled());
        labels.push_back(label->text());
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
  EXPECT_FALSE(std::filesystem::exists(state.unit_file()));
}

}  // namespace
}  // namespace tevra_installer_qt_oem_integration
