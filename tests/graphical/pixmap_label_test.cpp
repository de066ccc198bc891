#include "graphical/pixmap_label.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include "tests/support/picture_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_test::shown;

QPixmap plain(int width, int height, QColor color = Qt::red) {
  QPixmap pixmap(width, height);
  pixmap.fill(color);
  return pixmap;
}

// Thin stripes that a scaled-down copy could not give back when enlarged.
QPixmap striped(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int x = 0; x < width; x += 4)
    painter.fillRect(x, 0, 2, height, Qt::black);
  return QPixmap::fromImage(image);
}

void resize_to(QLabel& label, int width, int height) {
  label.resize(width, height);
  // A hidden widget gets its resize event only when shown; send it now.
  QResizeEvent event(label.size(), label.size());
  QCoreApplication::sendEvent(&label, &event);
}

// Counts the events that reach it.
class EventRecorder : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    types.push_back(event->type());
    return false;
  }
  std::vector<QEvent::Type> types;
};

TEST(PixmapLabel, ScalesIntoTheLabelKeepingTheAspectRatio) {
  struct Case {
    QSize pixmap, label, expected;
  };
  const Case cases[] = {
      {{800, 400}, {400, 300}, {400, 200}},
      {{100, 100}, {400, 300}, {300, 300}},
      {{100, 100}, {0, 300}, {0, 0}},
  };
  for (const auto& c : cases) {
    QLabel label;
    label.resize(c.label);
    const QPixmap original = plain(c.pixmap.width(), c.pixmap.height());
    EXPECT_EQ(PixmapLabel::scale_pixmap(&label, original).size(), c.expected) << c.label.width();
    EXPECT_EQ(original.size(), c.pixmap);
  }
}

TEST(PixmapLabel, ScalesSmoothly) {
  // One black and one white pixel enlarged eight times: a smooth scaling
  // blends them into greys, a fast one only repeats the two.
  QImage two(2, 1, QImage::Format_RGB32);
  two.setPixel(0, 0, qRgb(0, 0, 0));
  two.setPixel(1, 0, qRgb(255, 255, 255));
  QLabel label;
  label.resize(16, 8);
  const QImage scaled = PixmapLabel::scale_pixmap(&label, QPixmap::fromImage(two)).toImage();
  ASSERT_EQ(scaled.size(), QSize(16, 8));
  const int middle = qGray(scaled.pixel(8, 4));
  EXPECT_GT(middle, 0);
  EXPECT_LT(middle, 255);
}

TEST(PixmapLabel, ShowsItsPixmapFromTheFirstResizeAndScalesFromTheOriginalEveryTime) {
  QLabel label("form text");
  label.resize(400, 300);
  const QPixmap original = striped(800, 400);
  PixmapLabel pixmap_label(&label, original);
  EXPECT_TRUE(shown(label).isNull());
  EXPECT_EQ(label.text(), "form text");

  resize_to(label, 400, 300);
  const QImage before = shown(label).toImage();
  EXPECT_EQ(before.size(), QSize(400, 200));
  resize_to(label, 40, 30);
  EXPECT_EQ(shown(label).size(), QSize(40, 20));
  resize_to(label, 400, 300);
  EXPECT_EQ(shown(label).toImage(), before);
  EXPECT_EQ(pixmap_label.pixmap()->size(), QSize(800, 400));
}

TEST(PixmapLabel, ConsumesResizeEventsAndPassesEveryOtherOn) {
  QLabel label;
  EventRecorder earlier;
  label.installEventFilter(&earlier);
  PixmapLabel pixmap_label(&label, plain(10, 10));
  resize_to(label, 50, 50);
  QEvent other(QEvent::ToolTipChange);
  QCoreApplication::sendEvent(&label, &other);
  const auto seen = [&](QEvent::Type type) {
    return std::count(earlier.types.begin(), earlier.types.end(), type);
  };
  EXPECT_EQ(seen(QEvent::Resize), 0);
  EXPECT_EQ(seen(QEvent::ToolTipChange), 1);
  EXPECT_EQ(shown(label).size(), QSize(50, 50));
}

TEST(PixmapLabel, AWrittenPixmapIsShownAtOnceAndKeptUnscaled) {
  QLabel label;
  label.resize(400, 300);
  PixmapLabel pixmap_label(&label);
  resize_to(label, 400, 300);
  EXPECT_TRUE(shown(label).isNull());

  pixmap_label.set_pixmap(plain(800, 400, Qt::blue));
  EXPECT_EQ(shown(label).size(), QSize(400, 200));
  EXPECT_EQ(tevra_test::middle_colour(shown(label)), QColor(Qt::blue));
  EXPECT_EQ(pixmap_label.pixmap()->size(), QSize(800, 400));
}

TEST(PixmapLabel, OneSharedPixmapGivesEachLabelItsOwnCopy) {
  const QPixmap shared = plain(200, 100);
  QLabel small, large;
  PixmapLabel on_small(&small, shared);
  PixmapLabel on_large(&large, shared);
  resize_to(small, 50, 50);
  resize_to(large, 600, 600);
  EXPECT_EQ(shown(small).size(), QSize(50, 25));
  EXPECT_EQ(shown(large).size(), QSize(600, 300));
  EXPECT_EQ(shared.size(), QSize(200, 100));
}

TEST(PixmapLabel, StaticSettersKeepNothing) {
  tevra_test::TempDir dir;
  const QString green = tevra_test::write_picture(dir / "green.png", {20, 20}, Qt::green);
  QLabel label;
  label.resize(100, 100);
  PixmapLabel pixmap_label(&label, plain(10, 10, Qt::red));
  PixmapLabel::set_pixmap_from_file(&label, green);
  EXPECT_EQ(tevra_test::middle_colour(shown(label)), QColor(Qt::green));
  resize_to(label, 100, 100);
  EXPECT_EQ(tevra_test::middle_colour(shown(label)), QColor(Qt::red));
}

TEST(PixmapLabel, GenPixmapsGivesOnePixmapPerFileAndANullOneForAnUnreadableFile) {
  tevra_test::TempDir dir;
  const QStringList files = {tevra_test::write_picture(dir / "a.png", {3, 2}, Qt::red),
                             QString::fromStdString((dir / "missing.png").string()),
                             QString::fromStdString(dir.write("broken.png", "no picture").string()),
                             tevra_test::write_picture(dir / "b.png", {5, 4}, Qt::blue)};
  const auto pixmaps = PixmapLabel::gen_pixmaps(files);
  ASSERT_EQ(pixmaps.size(), 4u);
  EXPECT_EQ(pixmaps[0].size(), QSize(3, 2));
  EXPECT_TRUE(pixmaps[1].isNull());
  EXPECT_TRUE(pixmaps[2].isNull());
  EXPECT_EQ(pixmaps[3].size(), QSize(5, 4));
  EXPECT_TRUE(PixmapLabel::gen_pixmaps({}).empty());
}

TEST(PixmapLabel, WithoutAPixmapAResizeLeavesTheLabelAlone) {
  QLabel label("text");
  PixmapLabel pixmap_label(&label);
  resize_to(label, 100, 100);
  EXPECT_EQ(label.text(), "text");
  EXPECT_FALSE(pixmap_label.pixmap());
}

}  // namespace
}  // namespace tevra_installer_qt
