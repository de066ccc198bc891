#pragma once

#include <atomic>
#include <string>

#include "console/ui/title_combobox_pair.h"
#include "cursesui/form.h"

namespace tevra_installer_console {

// The "Language switching keys:" line of the settings page: a combo box of
// the configured switch keys. A choice becomes the keyboard setting's
// selected key and is put on the running keyboard at once; the configured
// default is applied while the screen is built, without the wait popup.
// While the installation has one layout the line says that no keys are
// needed and takes no focus (follow_layouts).
//   LayoutManager screen(form, 31, 68);  // adds one row at form.nextrely
//   screen.follow_layouts();             // after the layouts changed
class LayoutManager {
 public:
  LayoutManager(cursesui::Form& form, int select_widgets_at, int max_width);

  void setup(int select_widgets_at, int max_width);
  // Offers the switch keys, on the chosen one, while the selected layouts
  // and the one always added are two or more; with one layout only the
  // chosen key is kept, shown as not needed and not to be changed.
  void follow_layouts();
  // Applies a switch key; a wait popup shows when it takes more than a second.
  void layout_changed(const std::string& value);
  void show_wait_dialog();
  void change_layout(const std::string& value);
  // Rewrites the XKBOPTIONS line as "grp:<key>,grp_led:scroll" and runs
  // setupcon. Throws std::invalid_argument for a key with characters the
  // file must not hold.
  void change_keyboard_keys(const std::string& key);

  cursesui::Form& form;
  TitleComboBoxPair<std::string>* layout_combobox = nullptr;
  // Read by the wait task on the timer thread.
  std::atomic<bool> wait_dialog_enabled{false};
};

}  // namespace tevra_installer_console
