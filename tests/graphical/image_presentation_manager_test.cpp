#include "graphical/image_presentation_manager.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "tests/support/picture_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_test::middle_colour;
using tevra_test::shown;

class ImagePresentationManagerTest : public ::testing::Test {
 protected:
  ImagePresentationManagerTest() { label.resize(200, 100); }

  // Four slides of their own colours, the third one unreadable.
  QStringList four_slides() {
    return {tevra_test::write_picture(dir / "brannoc.png", {40, 20}, Qt::red),
            tevra_test::write_picture(dir / "kasperon.png", {40, 20}, Qt::green),
            QString::fromStdString((dir / "skelwin.png").string()),
            tevra_test::write_picture(dir / "velk.png", {40, 20}, Qt::blue)};
  }

  tevra_test::TempDir dir;
  QLabel label;
};

TEST_F(ImagePresentationManagerTest, BuiltItShowsNothingAndItsClockIsIdle) {
  ImagePresentationManager slides(four_slides(), &label);
  EXPECT_EQ(slides.pixmaps.size(), 4u);
  EXPECT_FALSE(slides.timer->isActive());
  EXPECT_TRUE(shown(label).isNull());
}

TEST_F(ImagePresentationManagerTest, ShowsTheSlidesInListOrderWithoutEnd) {
  ImagePresentationManager slides(four_slides(), &label);
  slides.run();
  EXPECT_TRUE(slides.timer->isActive());
  EXPECT_EQ(slides.timer->interval(), 30000);
  EXPECT_FALSE(slides.timer->isSingleShot());

  // The unreadable third slide keeps its turn, showing no picture.
  const std::vector<QColor> expected = {Qt::red, Qt::green, QColor(), Qt::blue, Qt::red, Qt::green};
  for (size_t k = 0; k < expected.size(); ++k) {
    if (k > 0)
      slides.next_image();
    EXPECT_EQ(middle_colour(shown(label)), expected[k]) << "slide " << k;
    if (k % 4 != 2) {
      EXPECT_EQ(shown(label).size(), QSize(200, 100)) << "slide " << k;
    }
    EXPECT_EQ(slides.pixmaps.size(), 4u);
  }
  // The next slide is at the front, the one shown last at the back.
  EXPECT_TRUE(slides.pixmaps.front().isNull());
  EXPECT_EQ(middle_colour(slides.pixmaps.back()), QColor(Qt::green));
}

TEST_F(ImagePresentationManagerTest, TheClockTurnsTheSlides) {
  ImagePresentationManager slides(four_slides(), &label);
  slides.run();
  // One quick tick through the show's own connection.
  slides.timer->setSingleShot(true);
  slides.timer->start(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return middle_colour(shown(label)) == Qt::green; }, 10000));
}

TEST_F(ImagePresentationManagerTest, AnEmptyListRunsWithoutTouchingTheLabel) {
  label.setText("no slides");
  ImagePresentationManager slides({}, &label);
  slides.run();
  slides.next_image();
  EXPECT_TRUE(slides.timer->isActive());
  EXPECT_EQ(label.text(), "no slides");
  EXPECT_TRUE(slides.pixmaps.empty());
}

}  // namespace
}  // namespace tevra_installer_qt
