#include "console/ui/layout_manager.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/ui/keyboard_file.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/tui/wait_dialog.h"
#include "core/tui/wait_launcher.h"
#include "core/utils.h"

namespace tevra_installer_console {

using tevra_installer::SettingsManager;
using tevra_installer::translate;

LayoutManager::LayoutManager(cursesui::Form& form, int select_widgets_at, int max_width)
    : form(form) {
  setup(select_widgets_at, max_width);
}

namespace {

using SwitchKeyItems = std::vector<std::pair<std::string, std::string>>;

// The configured switch keys, each shown by its translated text.
SwitchKeyItems switch_key_items() {
  SwitchKeyItems items;
  for (const auto& [option, text] : SettingsManager::layout->keys)
    items.emplace_back(translate(text), option);
  return items;
}

size_t position_of(const SwitchKeyItems& items, const std::string& option) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].second == option)
      return i;
  return 0;
}

}  // namespace

void LayoutManager::setup(int select_widgets_at, int max_width) {
  SwitchKeyItems items = switch_key_items();
  const size_t current = position_of(items, SettingsManager::layout->default_key);
  layout_combobox = &form.add<TitleComboBoxPair<std::string>>(
      {.name = translate("Language switching keys:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at,
       .value = current,
       .entry = {.values = std::move(items),
                 .selection_changed_callback = [this](const std::string& option) {
                   layout_changed(option);
                 }}});
  layout_changed(SettingsManager::layout->default_key);
  wait_dialog_enabled = true;
  follow_layouts();
}

void LayoutManager::follow_layouts() {
  const tevra_installer::LayoutSetting& layout = *SettingsManager::layout;
  const std::string chosen = layout.selected_keys && !layout.selected_keys->empty()
                                 ? layout.selected_keys->front()
                                 : layout.default_key;
  const bool needed = layout.switches_layouts();
  // The one line left holds the chosen key, which comes back with a second
  // layout.
  SwitchKeyItems items = needed ? switch_key_items()
                                : SwitchKeyItems{{translate("Not needed with one layout"), chosen}};
  auto& combobox = *layout_combobox->entry_widget;
  combobox.value = position_of(items, chosen);
  // Not the user's choice: the change check must not apply it again.
  combobox._old_value.set(combobox.value);
  combobox.values = std::move(items);
  layout_combobox->editable = needed;
}

void LayoutManager::layout_changed(const std::string& value) {
  tevra_installer::WaitLauncher<void(std::string)> launcher(
      1.0, [this](const std::string& v) { change_layout(v); }, [this] { show_wait_dialog(); });
  launcher.set_main_args(value);
  launcher.run();
}

void LayoutManager::show_wait_dialog() {
  if (!wait_dialog_enabled)
    return;
  tevra_installer::WaitDialog(form, std::nullopt, translate("Applying layout...")).show();
}

void LayoutManager::change_layout(const std::string& value) {
  SettingsManager::layout->selected_keys = std::vector<std::string>{value};
  if (tevra_installer::Utils::is_console_session())
    change_keyboard_keys(value);
  else if (!tevra_installer::Utils::is_test_environment())
    SettingsManager::layout->apply();
}

void LayoutManager::change_keyboard_keys(const std::string& key) {
  if (!is_switch_key_option(key))
    throw std::invalid_argument("The switch key \"" + key + "\" is no keyboard option");
  apply_console_keyboard("XKBOPTIONS", "XKBOPTIONS=\"grp:" + key + ",grp_led:scroll\"", true);
}

}  // namespace tevra_installer_console
