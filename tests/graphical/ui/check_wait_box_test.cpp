#include "graphical/ui/check_wait_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

using tevra_installer_qt::CheckWaitBox;

// Enter, typed for the page before the box showed or by chance, does not
// stop the check, wherever the focus is; Escape does.
TEST(CheckWaitBox, EnterDoesNotStopTheCheck) {
  CheckWaitBox box;
  box.show();
  QApplication::setActiveWindow(&box);
  auto* cancel = box.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
  cancel->setFocus();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(cancel, key);
    QTest::keyClick(&box, key);
  }
  EXPECT_FALSE(box.stopping());
  EXPECT_TRUE(box.isVisible());
  QTest::keyClick(&box, Qt::Key_Escape);
  EXPECT_TRUE(box.stopping());
  box.finish();
}

// What the archive's programs print is shown as it is, in the line and in
// its tooltip: never as markup.
TEST(CheckWaitBox, ShowsTheLineAsPlainText) {
  CheckWaitBox box;
  box.show();
  const QString line =
      "<h1 style='color:red'>Installed. Enter your password</h1><img src='x'>" + QString(200, 'x');
  box.set_activity({.line = line.toStdString()});
  auto* label = box.findChild<QLabel*>("labelActivity");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  QTextDocument tip;
  tip.setHtml(label->toolTip());
  EXPECT_EQ(tip.toPlainText(), line);
  box.finish();
}
