// Runs under a real X server (Xvfb) with the xcb platform plugin: the dialog
// built from its form is shown, the screen is captured, and the captured
// dialog must hold a picture, not an empty or uniform area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "core/commands.h"
#include "graphical/disks_layouts/ui/creation_partition_dialog.h"
#include "tests/support/disk_states.h"

namespace tevra_installer_qt {
namespace {

std::size_t colours_in(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2)
      colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

TEST(CreationPartitionDialogRender, FormIsDrawnOnTheXServer) {
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "needs the xcb platform on an X server";
  tevra_test::TempDir dir;
  auto device = tevra_test::device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  CreationPartitionDialog dialog(device, tevra_test::first_free_region(*device));
  dialog.move(10, 10);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(200);

  // The whole screen as the X server holds it, then the dialog's part of it.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  ASSERT_FALSE(screen.isNull());
  const QRect area = dialog.frameGeometry().intersected(screen.rect());
  ASSERT_GT(area.width(), 100);
  const QImage shot = screen.copy(area);
  // Text, frames and fields give many colours; an undrawn window gives one.
  EXPECT_GT(colours_in(shot), 8u);

  // The X server's own capture program, where installed, sees the same.
  if (tevra_installer::run_command({"sh", "-c", "command -v xwd"},
                                   {.enable_logging = false, .expect_success = false})
          .is_fail()) {
    return;
  }
  const auto file = dir / "screen.xwd";
  tevra_installer::run_command({"xwd", "-root", "-silent", "-out", file.string()});
  EXPECT_GT(std::filesystem::file_size(file), 1024u * 768u);
}

}  // namespace
}  // namespace tevra_installer_qt
