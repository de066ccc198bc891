// Runs under a real X server (Xvfb) with the xcb platform plugin: the dialog
// built from its form is shown, the screen is captured, and the captured
// dialog must hold a picture, not an empty or uniform area, both as Qt grabs
// it and as the X server's own dump program reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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

std::uint32_t big_endian(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

// The picture of an X window dump (XWDFileHeader: 32-bit big-endian fields,
// the window name, the colour entries of 12 bytes each, then the rows of
// pixels). Each pixel's bytes become one colour value as they stand: only
// telling colours apart matters here. An empty image for a dump cut short.
QImage xwd_image(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto field = [&](std::size_t index) { return big_endian(bytes, 4 * index); };
  const std::uint32_t width = field(4), height = field(5), bits_per_pixel = field(11);
  const std::uint32_t bytes_per_line = field(12), colours = field(19);
  const std::size_t start = field(0) + std::size_t{colours} * 12;
  if (bits_per_pixel % 8 != 0 || bits_per_pixel > 32 ||
      bytes.size() < start + std::size_t{bytes_per_line} * height) {
    return {};
  }
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  const std::size_t pixel_bytes = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      QRgb pixel = 0;
      for (std::size_t i = 0; i < pixel_bytes; ++i) {
        pixel = (pixel << 8) |
                static_cast<unsigned char>(bytes[start + y * bytes_per_line + x * pixel_bytes + i]);
      }
      image.setPixel(static_cast<int>(x), static_cast<int>(y), pixel);
    }
  }
  return image;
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
  const QImage dump = xwd_image(file);
  ASSERT_EQ(dump.size(), screen.size());
  EXPECT_GT(colours_in(dump.copy(area)), 8u);
}

}  // namespace
}  // namespace tevra_installer_qt
