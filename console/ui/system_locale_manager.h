#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "console/ui/title_combobox_pair.h"
#include "core/settings/installer_locale.h"
#include "core/settings/layout.h"
#include "core/settings/system_locale.h"
#include "cursesui/form.h"

namespace tevra_installer_console {

// The "System language:" line of the settings page: a combo box of the
// offered locales, each named in the installer language (and, for the
// others, in its own). A choice becomes the system locale and, through its
// territory, the keyboard layout, and is put on the running keyboard at
// once. The installer language is applied while the screen is built,
// without the wait popup. `layouts_changed`, when given, is called each time
// the keyboard layouts were chosen, the first time while the screen is built.
//   SystemLocaleManager screen(form, 31, 68);  // adds one row
class SystemLocaleManager {
 public:
  SystemLocaleManager(cursesui::Form& form, int select_widgets_at, int max_width,
                      std::function<void()> layouts_changed = {});

  void setup(int select_widgets_at, int max_width);
  // Applies a locale; a wait popup shows when it takes more than a second.
  void locale_changed(const std::string& locale);
  void show_wait_dialog();
  void change_locale(const std::string& locale);
  // The combo box's locale into the system-locale and keyboard settings.
  void setup_backend();
  // The configured layouts of the locale's country.
  void setup_layouts(const std::string& locale);
  // Rewrites the XKBLAYOUT line as "us,<layout>", the layout being the
  // locale's territory, and runs setupcon; a locale without a territory
  // leaves the keyboard alone. Throws std::invalid_argument when the
  // territory is no plain layout name.
  void change_layout_locale(const std::string& locale);

  cursesui::Form& form;
  tevra_installer::SystemLocaleSetting& system_locale_backend;
  tevra_installer::InstallerLocaleSetting& installer_locale_backend;
  tevra_installer::LayoutSetting& layout_backend;
  TitleComboBoxPair<std::string>* locales_combobox = nullptr;
  // Read by the wait task on the timer thread.
  std::atomic<bool> wait_dialog_enabled{false};
  std::function<void()> layouts_changed;
};

}  // namespace tevra_installer_console
