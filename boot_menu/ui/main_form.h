#pragma once

#include <functional>
#include <string>

#include "boot_menu/ui/hotkeys_widget.h"
#include "boot_menu/ui/main_box_title.h"
#include "boot_menu/ui/translatable_text.h"
#include "boot_menu/utils.h"
#include "cursesui/form.h"

namespace tevra_installer_launcher {

// The boot menu's one screen: a welcome line, the boxed menu of configured
// actions and the key-help lines near the bottom; F2 picks the installer
// language, F10 powers off or reboots. Constructing it loads the
// configuration and creates every setting before any widget exists:
//   create() (widgets, texts), resize() (layout, before the first display and
//   on a resized terminal), retranslate() (texts, after a language choice).
// An immediate action runs with the screen suspended and the console
// cleared; if it fails, an error pop-up tells why and the menu stays.
class MainForm : public cursesui::FormBaseNew {
 public:
  explicit MainForm(cursesui::FormOptions options = {});

  // Loads the configuration and creates the settings.
  static void setup();

  void create() override;
  void resize() override;
  void fit_menu_above_hotkeys(int height);
  void retranslate();

  void h_line_toggled(const MenuItem& data);
  void perform_function(const MenuItem& data);
  void h_select_language(cursesui::Key input = {});
  void h_shutdown(cursesui::Key input = {});
  // Stops the form and ends the menu with the command to run after it.
  void exit_program(std::function<void()> last_command = {});

  // Prints "<action>" is running... on the console, then calls `fn`.
  static void execute_function(const std::string& action_text, const std::function<void()>& fn);

  // Rows added above the welcome line: (height - items - 10), floored.
  static int content_offset(int height, int items);
  // Height of a pop-up of `items` lines standing at row 2 above the
  // key-help lines at `hotkeys_row`.
  static int popup_lines(size_t items, int hotkeys_row);

  TranslatableText* welcome = nullptr;
  MainBoxTitle* main_actions_box = nullptr;
  HotkeysWidget* hotkeys = nullptr;
};

}  // namespace tevra_installer_launcher
