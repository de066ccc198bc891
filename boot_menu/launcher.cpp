#include "boot_menu/launcher.h"

#include "boot_menu/ui/main_form.h"
#include "boot_menu/utils.h"
#include "core/tui/overrides_fixes_methods.h"
#include "core/tui/theme.h"
#include "core/utils.h"

namespace tevra_installer_launcher {

namespace tv = tevra_installer;

void Launcher::onStart() {
  tv::Utils::override_system_signals();
  setTheme<tv::DefaultTheme>();
  override_base_methods();
  addForm<MainForm>("MAIN");
}

void Launcher::exit(std::function<void()> command) {
  last_command = std::move(command);
  setNextForm(std::nullopt);
  switchFormNow();
}

void Launcher::on_exit() {
  clear_console();
  if (last_command)
    last_command();
}

void Launcher::override_base_methods() {
  cursesui::Widget::set_up_handlers_hook = &tv::WidgetOverride::set_up_handlers;
  cursesui::Widget::get_and_use_key_press_hook = &tv::WidgetOverride::get_and_use_key_press;
}

}  // namespace tevra_installer_launcher
