#include "graphical/ui/check_wait_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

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

// A wait for several silent sources names every one of them in the line,
// each shortened so that all fit; the tooltip reads them whole. Opened over
// the line, the tooltip lies above it, or below the box where the screen
// has no room above: never over the busy bar or Cancel, where a click would
// only close it.
TEST(CheckWaitBox, NamesEverySilentSourceAndItsTooltipLeavesCancelClear) {
  const std::vector<std::string> sources = {
      "http://mirror.example.org:8080/<b>tevra</b>/debian",
      "http://mirror.example.org:8080/<b>tevra</b>/debian-security",
      "http://mirror.example.org:8080/<b>tevra</b>/debian-updates"};
  const tevra_installer::CheckActivity activity{
      .silence = tevra_installer::CheckActivity::Silence{.seconds = std::chrono::seconds(9),
                                                         .sources = sources}};
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const bool at_the_top : {false, true}) {
    SCOPED_TRACE(at_the_top);
    CheckWaitBox box;
    box.show();
    box.move(screen.x() + (screen.width() - box.width()) / 2,
             at_the_top ? screen.y() : screen.y() + (screen.height() - box.height()) / 2);
    QCoreApplication::processEvents();
    box.set_activity(activity);
    auto* label = box.findChild<QLabel*>("labelActivity");
    // The rows as one text, broken where a blank or a "/" stood.
    const QString shown = label->text().replace(QStringLiteral("\n/"), "/").replace('\n', ' ');
    EXPECT_EQ(shown.count("http://mirror"), 3) << shown.toStdString();
    for (const char* end : {"debian, ", "security, ", "updates"})
      EXPECT_TRUE(shown.contains(end)) << end << " " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("updates")) << shown.toStdString();
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText().toStdString(), activity.text());

    const QPoint bottom(label->width() / 2, label->height() - 1);
    QHelpEvent hover(QEvent::ToolTip, bottom, label->mapToGlobal(bottom));
    QApplication::sendEvent(label, &hover);
    QWidget* shown_tip = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->inherits("QTipLabel") && window->isVisible())
        shown_tip = window;
    }
    if (!shown_tip)
      GTEST_SKIP() << "no tooltip opens on this platform";
    const QRect tip_place = shown_tip->geometry();
    const QRect below_the_line(label->mapToGlobal(QPoint(0, label->height())),
                               box.mapToGlobal(QPoint(box.width(), box.height())));
    EXPECT_FALSE(tip_place.intersects(below_the_line))
        << tip_place.y() << "+" << tip_place.height() << " over " << below_the_line.y();
    auto* cancel = box.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
    EXPECT_FALSE(tip_place.intersects(QRect(cancel->mapToGlobal(QPoint(0, 0)), cancel->size())));
    QToolTip::hideText();
    box.finish();
  }
}
