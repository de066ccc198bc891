#include "graphical/elided_text_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QTest>
#include <QToolTip>

using tevra_installer_qt::ElidedTextLabel;

namespace {

// Counts the events that reach the label itself.
class CountingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  int resizes = 0;
  int paints = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Resize)
      ++resizes;
    if (e->type() == QEvent::Paint)
      ++paints;
    return QLabel::event(e);
  }
};

const QString long_text = QStringLiteral("Office suite, Graphics editor, Media player, Games");

}  // namespace

TEST(ElidedTextLabel, ElidesFromTheFullTextAtEveryWidth) {
  QLabel label;
  ElidedTextLabel elided(&label);
  label.resize(1000, 20);
  elided.set_text(long_text);
  EXPECT_EQ(label.text(), long_text);

  label.resize(80, 20);
  QResizeEvent narrow(QSize(80, 20), QSize(1000, 20));
  QApplication::sendEvent(&label, &narrow);
  EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
  EXPECT_LT(label.text().size(), long_text.size());
  EXPECT_EQ(elided.text(), long_text);

  label.resize(1000, 20);
  QResizeEvent wide(QSize(1000, 20), QSize(80, 20));
  QApplication::sendEvent(&label, &wide);
  EXPECT_EQ(label.text(), long_text);
}

TEST(ElidedTextLabel, ACutTextCanBeReadWholeInTheTooltip) {
  QLabel label;
  ElidedTextLabel elided(&label);
  label.resize(80, 20);
  elided.set_text(long_text);
  EXPECT_EQ(label.toolTip().toStdString(), long_text.toStdString());
  label.resize(1000, 20);
  elided.update_elided_text();
  EXPECT_EQ(label.toolTip().toStdString(), "");
}

// A tooltip open on the label while its text changes shows the text of
// now, or closes where the text is no longer cut.
TEST(ElidedTextLabel, AnOpenTooltipShowsTheTextOfNow) {
  QLabel label;
  ElidedTextLabel elided(&label);
  label.resize(80, 20);
  label.show();
  elided.set_text(long_text);
  QToolTip::showText(label.mapToGlobal(QPoint(5, 5)), label.toolTip(), &label);
  if (!QToolTip::isVisible())
    GTEST_SKIP() << "no tooltip opens on this platform";
  const QString other = QStringLiteral("Get:7 http://mirror.example.org/debian bookworm InRelease");
  elided.set_text(other);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), other.toStdString());
  elided.set_text(QStringLiteral("Hit:1"));
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

// A label once wide enough for its whole text must not hold its window at
// that width: the window could then never be narrowed again.
TEST(ElidedTextLabel, TheShownTextNeverWidensTheLayout) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* label = new QLabel;
  layout->addWidget(label);
  ElidedTextLabel elided(label);
  label->resize(1000, 20);
  elided.set_text(long_text);
  ASSERT_EQ(label->text(), long_text);
  EXPECT_LT(row.minimumSizeHint().width(), label->fontMetrics().horizontalAdvance(long_text) / 4);
}

TEST(ElidedTextLabel, ConstructionLeavesTheLabelUntilTheFirstResize) {
  QLabel label(QStringLiteral("from the form"));
  ElidedTextLabel elided(&label);
  EXPECT_EQ(label.text(), "from the form");
  QResizeEvent resize(QSize(200, 20), QSize(100, 20));
  QApplication::sendEvent(&label, &resize);
  EXPECT_EQ(label.text(), "");
}

TEST(ElidedTextLabel, KeepsTheMetricsOfTheFirstFont) {
  QLabel label;
  label.setFont(QFont(label.font().family(), 8));
  ElidedTextLabel elided(&label);
  const QString expected = QFontMetrics(label.font()).elidedText(long_text, Qt::ElideRight, 120);
  label.setFont(QFont(label.font().family(), 30));
  label.resize(120, 20);
  elided.set_text(long_text);
  EXPECT_EQ(label.text(), expected);
}

TEST(ElidedTextLabel, ConsumesResizeEventsOnly) {
  CountingLabel label;
  ElidedTextLabel elided(&label);
  QResizeEvent resize(QSize(200, 20), QSize(100, 20));
  QApplication::sendEvent(&label, &resize);
  QPaintEvent paint(QRect(0, 0, 10, 10));
  QApplication::sendEvent(&label, &paint);
  EXPECT_EQ(label.resizes, 0);
  EXPECT_EQ(label.paints, 1);
}
