#include "graphical/system_locale_manager.h"

#include <algorithm>

#include <QComboBox>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/installer_locale.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/system_locale.h"
#include "core/settings/systeminfo.h"
#include "core/translator.h"

namespace tevra_installer_qt {

SystemLocaleManager::SystemLocaleManager(QComboBox* combobox)
    : QObject(nullptr),
      combobox(combobox),
      backend(*tevra_installer::SettingsManager::system_locale) {
  const std::string first = backend.selected && !backend.selected->empty()
                                ? backend.selected->front()
                                : backend.default_locale;
  const auto found = std::find(backend.locales.begin(), backend.locales.end(), first);
  applied_index_ =
      found == backend.locales.end() ? 0 : static_cast<int>(found - backend.locales.begin());
  fill(tevra_installer::SettingsManager::installer_locale->selected);
  combobox->setCurrentIndex(applied_index_);
  // The installation takes the layouts of the language shown (apply()); the
  // setting names them from the start, so that what depends on their number
  // (the switch keys) is right before any choice.
  if (const std::string shown = current_locale().toStdString();
      !shown.empty() && !tevra_installer::SettingsManager::systeminfo->oem)
    tevra_installer::SettingsManager::layout->select_layouts_for_locale(shown);
  connect(combobox, qOverload<int>(&QComboBox::activated), this,
          &SystemLocaleManager::on_combobox_activated);
}

void SystemLocaleManager::fill(const std::string& in_locale) {
  // Named before the list is cleared: a language the locale data cannot
  // serve leaves the names as they were.
  QStringList names;
  for (const auto& locale : backend.locales)
    names << QString::fromStdString(tevra_installer::Translator::locale_name(locale, in_locale));
  const int current = combobox->currentIndex();
  combobox->clear();
  for (int i = 0; i < names.size(); ++i)
    combobox->addItem(names[i], QString::fromStdString(backend.locales[i]));
  combobox->setCurrentIndex(current);
}

QString SystemLocaleManager::current_locale() const {
  return combobox->currentData().toString();
}

void SystemLocaleManager::on_combobox_activated() {
  follow_layouts();
  emit locale_changed(current_locale());
}

void SystemLocaleManager::follow_layouts() {
  const std::string chosen = current_locale().toStdString();
  if (chosen.empty())
    return;
  auto& layout = *tevra_installer::SettingsManager::layout;
  layout.select_layouts_for_locale(chosen);
  // The display keeps its layouts when setxkbmap refuses them; the choice
  // stays in the setting for the installed system.
  try {
    layout.apply();
  } catch (const std::exception& error) {
    tevra_installer::Logger::log("Keyboard layouts not applied: " +
                                 tevra_installer::describe_failure(error));
  }
}

void SystemLocaleManager::apply() {
  applied_index_ = combobox->currentIndex();
  const std::string chosen = current_locale().toStdString();
  if (chosen.empty())
    return;
  // The chosen language first, then the others configured for its country.
  std::vector<std::string> selected{chosen};
  const auto parsed = tevra_installer::Locale::from_string(chosen);
  if (parsed && parsed->territory) {
    for (const auto& other : backend.country_locales(*parsed->territory)) {
      if (other != chosen)
        selected.push_back(other);
    }
  }
  backend.selected = std::move(selected);
  // An OEM-prepared system keeps the layouts of its own keyboard file until
  // the user picks a language.
  if (!tevra_installer::SettingsManager::systeminfo->oem)
    tevra_installer::SettingsManager::layout->select_layouts_for_locale(chosen);
}

void SystemLocaleManager::reset() {
  if (combobox->currentIndex() == applied_index_)
    return;
  combobox->setCurrentIndex(applied_index_);
  follow_layouts();
  emit locale_changed(current_locale());
}

void SystemLocaleManager::retranslate(const QString& locale) {
  try {
    fill(locale.toStdString());
  } catch (const std::exception& error) {
    tevra_installer::Logger::log("System languages not renamed: " + std::string(error.what()));
  }
}

}  // namespace tevra_installer_qt
