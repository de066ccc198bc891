#include "graphical/ui/check_wait_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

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
