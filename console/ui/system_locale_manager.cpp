/*
 * Offers the system languages in a combo box and applies the chosen one. A choice goes through
 * locale_changed(), whose launcher runs change_locale(): that stores the locale and its layouts in
 * the settings, then switches the keyboard in the way the session calls for. setup() sends the
 * installer's locale down the same path once, so the settings are filled before the user touches
 * the box.
 */
#include "console/ui/system_locale_manager.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "console/ui/keyboard_file.h"
#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/tui/wait_dialog.h"
#include "core/tui/wait_launcher.h"
#include "core/utils.h"

namespace tevra_installer_console {

using tevra_installer::SettingsManager;
using tevra_installer::translate;
using tevra_installer::Translator;

namespace {

// The name of a locale in a language; a language the locale data does not
// know (a misspelt installer locale) gives the English name, a locale it
// does not know its own text.
std::string locale_name(const std::string& locale, const std::string& in_locale) {
  for (const std::string& language : {in_locale, std::string("en_US")}) {
    try {
      return Translator::locale_name(locale, language);
    } catch (const std::invalid_argument&) {
    }
  }
  return locale;
}

// The running console's layout for a locale: its territory in lower case.
// Codeset and modifier say nothing about the keyboard ("ru_RU.UTF-8" gives
// "ru", "sr_RS@latin" "rs"); a locale without a territory ("en") names no
// layout.
std::string console_layout(const std::string& locale) {
  // Without a codeset or modifier the search gives npos, and substr then keeps the whole name.
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos)
    return {};
  return tevra_installer::ascii_lower(name.substr(underscore + 1));
}

}  // namespace

// Construction already runs layouts_changed once, by way of setup(), so whatever that callback
// uses must exist beforehand.
SystemLocaleManager::SystemLocaleManager(cursesui::Form& form, int select_widgets_at, int max_width,
                                         std::function<void()> layouts_changed)
    : form(form),
      system_locale_backend(*SettingsManager::system_locale),
      installer_locale_backend(*SettingsManager::installer_locale),
      layout_backend(*SettingsManager::layout),
      layouts_changed(std::move(layouts_changed)) {
  setup(select_widgets_at, max_width);
}

void SystemLocaleManager::setup(int select_widgets_at, int max_width) {
  const std::string installer_locale = installer_locale_backend.selected;
  std::vector<std::pair<std::string, std::string>> items;
  // Stays at the first entry when the installer's locale is not among those offered.
  size_t current = 0;
  for (const std::string& locale : system_locale_backend.locales) {
    std::string text = locale_name(locale, installer_locale);
    // Other languages also carry their name in their own language, so a user who cannot read the
    // installer's can still find theirs.
    if (locale != installer_locale)
      text += " - " + locale_name(locale, locale);
    else
      current = items.size();
    items.emplace_back(std::move(text), locale);
  }
  locales_combobox = &form.add<TitleComboBoxPair<std::string>>(
      {.name = translate("System language:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at,
       .value = current,
       .entry = {.values = std::move(items),
                 .selection_changed_callback = [this](const std::string& locale) {
                   locale_changed(locale);
                 }}});
  // Needs locales_combobox assigned, since setup_backend() reads the choice from the box.
  locale_changed(installer_locale);
  // Set after the first application, so from here on a slow change may draw the wait dialog.
  wait_dialog_enabled = true;
}

void SystemLocaleManager::locale_changed(const std::string& locale) {
  // The first function does the work; the second shows the dialog if that takes longer than a
  // second.
  tevra_installer::WaitLauncher<void(std::string)> launcher(
      1.0, [this](const std::string& l) { change_locale(l); }, [this] { show_wait_dialog(); });
  launcher.set_main_args(locale);
  launcher.run();
}

void SystemLocaleManager::show_wait_dialog() {
  if (!wait_dialog_enabled)
    return;
  tevra_installer::WaitDialog(form, std::nullopt, translate("Applying system locale...")).show();
}

void SystemLocaleManager::change_locale(const std::string& locale) {
  // The settings come first, because apply() below works on the layouts selected here. A console
  // session gets its keyboard from the locale's territory instead, and a test environment outside
  // the console leaves the keyboard alone.
  setup_backend();
  if (tevra_installer::Utils::is_console_session())
    change_layout_locale(locale);
  else if (!tevra_installer::Utils::is_test_environment())
    layout_backend.apply();
}

void SystemLocaleManager::setup_backend() {
  const std::string locale = locales_combobox->get_current_value();
  system_locale_backend.selected = std::vector<std::string>{locale};
  setup_layouts(locale);
}

void SystemLocaleManager::setup_layouts(const std::string& locale) {
  // Selected before the callback runs, so that its owner finds the new layouts in the setting.
  layout_backend.select_layouts_for_locale(locale);
  if (layouts_changed)
    layouts_changed();
}

void SystemLocaleManager::change_layout_locale(const std::string& locale) {
  const std::string layout = console_layout(locale);
  // Not an error: the locale and its layouts are already stored by now, and only the running
  // keyboard is left as it was.
  if (layout.empty()) {
    tevra_installer::Logger::log("The locale \"" + locale +
                                 "\" names no territory; the console keyboard stays as it is");
    return;
  }
  // The name goes inside a quoted assignment, so one that is no layout name throws before anything
  // is applied.
  if (!is_layout_name(layout))
    throw std::invalid_argument("The locale \"" + locale + "\" gives no keyboard layout name");
  // "ru_RU.UTF-8" gives XKBLAYOUT="us,ru": the US layout stays first, with the locale's own as the
  // second.
  apply_console_keyboard("XKBLAYOUT", "XKBLAYOUT=\"us," + layout + "\"");
}

}  // namespace tevra_installer_console
