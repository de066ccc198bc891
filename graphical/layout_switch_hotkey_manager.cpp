#include "graphical/layout_switch_hotkey_manager.h"

#include <QComboBox>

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
  auto& layout = *SettingsManager::layout;
  combobox->clear();
  const auto& selected_keys = layout.selected_keys;
  const std::string to_select =
      selected_keys && !selected_keys->empty() ? selected_keys->front() : layout.default_key;
  for (const auto& [ident, name] : layout.keys) {
    combobox->addItem(core_text(name), QString::fromStdString(ident));
    if (ident == to_select)
      selected_index = combobox->count() - 1;
  }
  combobox->setCurrentIndex(selected_index);
}

void LayoutSwitchHotkeyManager::on_combobox_activated() {
  selected_index = combobox->currentIndex();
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
  if (combobox->count() == 0)
    return;
  SettingsManager::layout->selected_keys =
      std::vector<std::string>{combobox->currentData().toString().toStdString()};
}

void LayoutSwitchHotkeyManager::retranslate() {
  add_keys();
}

}  // namespace tevra_installer_qt
