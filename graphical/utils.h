#pragma once

#include <QString>
#include <QStringList>

namespace tevra_installer_qt {

// Helpers of the graphical installer's windows.
class Utils {
 public:
  Utils() = delete;

  // True when the screen is an X display on which no window manager runs
  // (the installer started straight on the X server); windows then place
  // themselves.
  static bool no_window_manager();
  // The path of a file or folder of the installer's data, from its parts:
  // file_path({"ui", "mainwindow.ui"}).
  static QString file_path(const QStringList& parts);
  // Restarts the machine (in the test environment: only logs).
  static void reboot();
  // The folder of the installer's compiled Qt catalogues (the build's own
  // when run from the build tree).
  static QString qt_translations_dir();
};

}  // namespace tevra_installer_qt
