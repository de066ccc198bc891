#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cursesui/app.h"

namespace tevra_installer_console {

// The console installer: one managed application whose pages are
// "license" (shown first), "regional_settings", "installation" and
// "partition_config". onStart prepares the process once (signals, settings,
// kernel message level, installer language, toolkit texts, key handling,
// theme) and builds all pages, drawing the licence before the others are
// built and again afterwards, under the archive's message. A power action chosen in a page ends the
// main loop and runs only afterwards:
//   ConsoleInstaller app(locale);
//   app.run();               // the terminal is given back on every way out
//   if (app.ending_signal)
//     app.end_by_signal();   // a signal stopped the installation
//   app.run_last_command();  // power off or reboot, if chosen
class ConsoleInstaller : public cursesui::Application {
 public:
  // Refuses OEM mode (std::runtime_error): only the graphical installer
  // configures an OEM-prepared system.
  explicit ConsoleInstaller(std::string locale);

  void onStart() override;
  // The form registered under the id next, at once; none ends the main loop.
  void switch_form(const std::optional<std::string>& form_id);
  // Keeps the action and ends the main loop.
  void exit(std::function<void()> command = {});
  void run_last_command();

  // "dmesg -n <level>"; only logged in the test environment.
  static void set_core_messages_level(int level);
  static void translate_global_variables();
  static void setup_backend();
  static void override_base_methods();
  // Starts reading the chosen system archive in the background; one the
  // installation could not unpack (missing, unreadable, cut short) is shown
  // at once as an error. Nothing for an installation without archives.
  static void report_archive_problem();

  // The least terminal the pages are laid out for: below it a page's boxes
  // overlap its frame and its key hints cover its lines, so the screen says
  // instead that the terminal is too small.
  static constexpr int kLeastRows = 24;
  static constexpr int kLeastColumns = 80;
  // What the screen says then, in the installer language.
  static std::string too_small_text(int rows, int cols);

  std::string locale;
  std::function<void()> last_command;
  // Set when an installation ran and failed: the program then ends with a
  // status other than 0.
  bool installation_failed = false;
  // What the program says as it ends after a failed installation, in the
  // pages' language: the log file's path.
  static std::string failure_notice();
  // Set when a signal stopped the installation: once the screen is gone the
  // program says why (the notice, in the installer language) and ends by it.
  int ending_signal = 0;
  std::string ending_notice;
  // Writes the notice to standard error, then raises the signal again.
  // Returns only where the signal does not end the program.
  void end_by_signal() const;

 protected:
  // The four pages, in their order.
  virtual void register_forms();
};

}  // namespace tevra_installer_console
