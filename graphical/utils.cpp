#include "graphical/utils.h"

#include <string>
#include <vector>

#include <QGuiApplication>

#include "core/utils.h"

// Last: Xlib defines macros that clash with names in Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tevra_installer_qt {

bool Utils::no_window_manager() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  // A window manager that follows the desktop conventions announces itself
  // on the root window.
  bool found = false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &remaining, &value) == Success) {
      found = items > 0;
      if (value)
        XFree(value);
    }
  }
  XCloseDisplay(display);
  return !found;
}

QString Utils::file_path(const QStringList& parts) {
  std::vector<std::string> words;
  for (const QString& part : parts)
    words.push_back(part.toStdString());
  return QString::fromStdString(tevra_installer::Utils::file_path(words).string());
}

void Utils::reboot() {
  tevra_installer::Utils::reboot();
}

QString Utils::qt_translations_dir() {
#ifdef TEVRA_BUILD_QT_TRANSLATIONS_DIR
  if (tevra_installer::Utils::runs_from_build_tree())
    return QStringLiteral(TEVRA_BUILD_QT_TRANSLATIONS_DIR);
#endif
  return QString::fromStdString(tevra_installer::Utils::file_path({"translations", "qt"}).string());
}

}  // namespace tevra_installer_qt
