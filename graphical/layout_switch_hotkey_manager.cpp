/*
 * Fills a combo box with the key combinations that switch keyboard layouts and carries the user's
 * choice to the keyboard setting, then to the display. Each fill starts from the shared setting,
 * which decides between the list of keys and a disabled box with one explanatory entry. The
 * activated signal comes from a user's choice and not from filling the box, so a refill writes
 * nothing back.
 */
#include "graphical/layout_switch_hotkey_manager.h"

#include <QComboBox>
#include <QCoreApplication>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "graphical/core_text.h"

namespace tevra_installer_qt {

using tevra_installer::SettingsManager;

LayoutSwitchHotkeyManager::LayoutSwitchHotkeyManager(QComboBox* combobox)
    : QObject(nullptr), combobox(combobox) {
  setup();
}

void LayoutSwitchHotkeyManager::setup() {
  connect(combobox, qOverload<int>(&QComboBox::activated), this,
          &LayoutSwitchHotkeyManager::on_combobox_activated);
  add_keys();
}

void LayoutSwitchHotkeyManager::add_keys() {
  combobox->clear();
  const bool needed = SettingsManager::layout->switches_layouts();
  combobox->setEnabled(needed);
  if (needed)
    list_keys();
  else
    show_not_needed();
}

void LayoutSwitchHotkeyManager::list_keys() {
  const auto& layout = *SettingsManager::layout;
  combobox->setToolTip(QString());
  const auto& selected_keys = layout.selected_keys;
  // The first selected key is preferred; the default key stands in when there is no selection or
  // an empty one. If no entry matches, selected_index keeps its earlier value.
  const std::string to_select =
      selected_keys && !selected_keys->empty() ? selected_keys->front() : layout.default_key;
  for (const auto& [ident, name] : layout.keys) {
    combobox->addItem(core_text(name), QString::fromStdString(ident));
    if (ident == to_select)
      selected_index = combobox->count() - 1;
  }
  combobox->setCurrentIndex(selected_index);
}

void LayoutSwitchHotkeyManager::show_not_needed() {
  // This entry carries no data, which is how setup_backend() tells it from a real key.
  combobox->addItem(
      QCoreApplication::translate("LayoutSwitchHotkeyManager", "Not needed: one layout"));
  combobox->setToolTip(QCoreApplication::translate(
      "LayoutSwitchHotkeyManager",
      "With one keyboard layout there is nothing to switch between; the choice comes back "
      "with a second layout."));
}

void LayoutSwitchHotkeyManager::on_combobox_activated() {
  selected_index = combobox->currentIndex();
  // The choice goes into the setting first, because apply() is called on that setting and gets no
  // key passed.
  setup_backend();
  // The display keeps its keys when setxkbmap refuses them; the choice stays
  // in the setting for the installed system.
  try {
    SettingsManager::layout->apply();
  } catch (const std::exception& error) {
    tevra_installer::Logger::log("Keyboard switch keys not applied: " +
                                 tevra_installer::describe_failure(error));
  }
}

void LayoutSwitchHotkeyManager::setup_backend() {
  // No key offered, or none needed: the setting keeps its key, which comes
  // back with a second layout.
  if (!combobox->currentData().isValid())
    return;
  SettingsManager::layout->selected_keys =
      std::vector<std::string>{combobox->currentData().toString().toStdString()};
}

void LayoutSwitchHotkeyManager::retranslate() {
  add_keys();
}

}  // namespace tevra_installer_qt
