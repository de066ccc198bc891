#include "graphical/virtual_keyboard.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "tests/support/test_support.h"

using tevra_installer_qt::VirtualKeyboard;

TEST(VirtualKeyboard, EveryClickStartsTheCommandWithItsArguments) {
  tevra_test::TempDir dir;
  const auto calls = dir / "calls";
  const auto program =
      dir.write("keyboard", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n", true);
  QPushButton button;
  VirtualKeyboard keyboard(&button, QString::fromStdString(program.string()) + " --dock \"a b\"");
  EXPECT_FALSE(std::filesystem::exists(calls));
  button.click();
  button.click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::filesystem::exists(calls) && tevra_test::lines_of(calls).size() == 2; },
      5000));
  EXPECT_EQ(tevra_test::lines_of(calls)[0], "--dock a b");
}

TEST(VirtualKeyboard, AMissingProgramChangesNothing) {
  QPushButton button("keyboard");
  VirtualKeyboard keyboard(&button, "/nonexistent/keyboard");
  button.click();
  EXPECT_EQ(button.text(), "keyboard");
  EXPECT_TRUE(button.isEnabled());
}
