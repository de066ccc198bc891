#include "graphical/installer_locale_manager.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/logs/logger.h"
#include "core/settings/installer_locale.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "graphical/utils.h"

namespace tevra_installer_qt {

InstallerLocaleManager::InstallerLocaleManager(QComboBox* combobox)
    : QObject(nullptr),
      combobox(combobox),
      backend(*tevra_installer::SettingsManager::installer_locale),
      system_translator(new QTranslator(this)),
      app_translator(new QTranslator(this)) {
  setup();
}

void InstallerLocaleManager::setup() {
  QCoreApplication::installTranslator(system_translator);
  QCoreApplication::installTranslator(app_translator);
  connect(combobox, qOverload<int>(&QComboBox::activated), this,
          &InstallerLocaleManager::change_installer_locale);
  select_default();
  add_locales();
}

void InstallerLocaleManager::select_default() {
  for (int i = 0; i < static_cast<int>(backend.locales.size()); ++i) {
    if (backend.locales[i] == backend.default_locale)
      selected_index = i;
  }
}

void InstallerLocaleManager::add_locales() {
  using tevra_installer::Translator;
  combobox->clear();
  const std::string& current = backend.selected;
  for (const auto& locale : backend.locales) {
    std::string text = Translator::locale_name(locale, current);
    if (locale != current)
      text += " - " + Translator::locale_name(locale, locale);
    combobox->addItem(QString::fromStdString(text), QString::fromStdString(locale));
  }
  combobox->setCurrentIndex(selected_index);
}

void InstallerLocaleManager::change_installer_locale() {
  selected_index = combobox->currentIndex();
  const QString locale = combobox->currentData().toString();
  // No locale offered: nothing to switch to.
  if (locale.isEmpty())
    return;
  // The slot of a user's choice: a language the catalogues or the locale data
  // cannot serve is logged, and the steps done so far stay done.
  try {
    switch_to(locale);
  } catch (const std::exception& error) {
    tevra_installer::Logger::log("Installer language " + locale.toStdString() +
                                 " not applied: " + error.what());
  }
}

void InstallerLocaleManager::switch_to(const QString& locale) {
  backend.change_locale(locale.toStdString());
  // Qt's own texts for widgets (standard buttons, "Show Details...") are in
  // qtbase_<language>, the only Qt module the installer shows; the catalogue
  // qt_<language> merely names the catalogues of every module.
  (void)system_translator->load(QStringLiteral("qtbase_") + locale,
                                QLibraryInfo::location(QLibraryInfo::TranslationsPath));
  (void)app_translator->load(QLocale(locale), QStringLiteral("tevra_installer_qt"),
                             QStringLiteral("_"), Utils::qt_translations_dir(),
                             QStringLiteral(".qm"));
  add_locales();
  emit locale_changed(locale);
}

}  // namespace tevra_installer_qt
