#include "graphical/ui/help_dialog.h"

#include <fstream>

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

using tevra_installer_qt::HelpDialog;

namespace {

QTextBrowser* browser(HelpDialog& dialog) {
  return dialog.findChild<QTextBrowser*>("helpTextBrowser");
}

class HelpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    std::ofstream(folder.filePath("help_ru_RU.html").toStdString())
        << "<html><head><meta charset=\"utf-8\"></head><body><p>Справка</p></body></html>";
    std::ofstream(folder.filePath("help_en_US.html").toStdString()) << "<p>Help page</p>";
  }

  QTemporaryDir folder;
};

}  // namespace

TEST_F(HelpDialogTest, EachLocaleLoadsItsPageAlsoWhileHidden) {
  HelpDialog dialog(folder.path());
  EXPECT_TRUE(browser(dialog)->source().isEmpty());
  dialog.retranslate("ru_RU");
  EXPECT_EQ(browser(dialog)->source(), QUrl::fromLocalFile(folder.filePath("help_ru_RU.html")));
  EXPECT_EQ(browser(dialog)->toPlainText(), "Справка");
  dialog.retranslate("en_US");
  EXPECT_EQ(browser(dialog)->toPlainText(), "Help page");
  EXPECT_TRUE(dialog.isHidden());

  // A language-change event retranslates the form only.
  QEvent change(QEvent::LanguageChange);
  QApplication::sendEvent(&dialog, &change);
  EXPECT_EQ(browser(dialog)->toPlainText(), "Help page");
}

TEST_F(HelpDialogTest, ALocaleWithoutAPageShowsAnEmptyView) {
  HelpDialog dialog(folder.path());
  dialog.retranslate("de_DE");
  EXPECT_TRUE(browser(dialog)->toPlainText().isEmpty());
}

TEST_F(HelpDialogTest, OkClosesTheDialog) {
  HelpDialog dialog(folder.path());
  dialog.show();
  dialog.findChild<QPushButton*>("pushButtonOk")->click();
  EXPECT_TRUE(dialog.isHidden());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(HelpDialogPlacement, WithoutWindowManagerTheDialogGoesBelowTheHeaderAtLeast400High) {
  EXPECT_EQ(HelpDialog::geometry_without_window_manager(QRect(30, 200, 500, 300)),
            QRect(30, 115, 500, 400));
  EXPECT_EQ(HelpDialog::geometry_without_window_manager(QRect(30, 0, 500, 600)),
            QRect(30, 115, 500, 600));
}
