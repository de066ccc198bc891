#pragma once

#include <QString>

namespace tevra_installer_qt {

// Helpers of the graphical installer's windows.
class Utils {
 public:
  Utils() = delete;

  // True when the screen is an X display on which no window manager runs
  // (the installer started straight on the X server); windows then place
  // themselves.
  static bool no_window_manager();
  // The folder of the installer's compiled Qt catalogues.
  static QString qt_translations_dir();
};

}  // namespace tevra_installer_qt
