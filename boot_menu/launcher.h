#pragma once

#include <functional>

#include "cursesui/app.h"

namespace tevra_installer_launcher {

// The boot menu's application. Whatever must not run under the text screen
// (a deferred menu action, power-off, reboot) ends the menu as its last
// command, which on_exit() runs on a cleared console:
//   Launcher app;
//   app.run();      // onStart(), then the main form until exit()
//   app.on_exit();  // clears the console, runs the last command
class Launcher : public cursesui::Application {
 public:
  Launcher() = default;

  // Signals, theme, widget key handling, then the main form "MAIN".
  void onStart() override;
  // Ends the menu at once; a later call replaces the stored command.
  void exit(std::function<void()> last_command = {});
  // Always clears the console, then runs the last command, if any.
  void on_exit();
  // Installs the boot menu's key handling for every widget; idempotent.
  static void override_base_methods();

  std::function<void()> last_command;
};

}  // namespace tevra_installer_launcher
