#include "graphical/icon_button.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QPushButton>

#include "tests/support/picture_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

QColor icon_colour(const QPushButton& button) {
  return tevra_test::middle_colour(button.icon().pixmap(16, 16));
}

TEST(IconButton, TheButtonShowsTheFileIconInsteadOfItsTextAndIcon) {
  tevra_test::TempDir dir;
  const QString icon_file = tevra_test::write_picture(dir / "keyboard.png", {16, 16}, Qt::blue);
  QPixmap form_icon(16, 16);
  form_icon.fill(Qt::red);
  QPushButton button(QIcon(form_icon), "Keyboard");

  IconButton icon_button(icon_file, &button);
  EXPECT_EQ(button.text(), "");
  EXPECT_EQ(icon_colour(button), QColor(Qt::blue));
  icon_button.setup();
  EXPECT_EQ(button.text(), "");
  EXPECT_EQ(icon_colour(button), QColor(Qt::blue));
}

TEST(IconButton, AMissingFileLeavesABlankButton) {
  QPushButton button("Keyboard");
  IconButton icon_button("/nonexistent/keyboard.png", &button);
  EXPECT_EQ(button.text(), "");
  EXPECT_TRUE(button.icon().pixmap(16, 16).isNull());
}

}  // namespace
}  // namespace tevra_installer_qt
