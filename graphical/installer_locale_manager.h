#pragma once

#include <QObject>
#include <QString>

class QComboBox;
class QTranslator;

namespace tevra_installer {
class InstallerLocaleSetting;
}

namespace tevra_installer_qt {

// The installer language list: a choice switches the core catalogue, Qt's
// own and the installer's Qt catalogue, then tells the other pages.
class InstallerLocaleManager : public QObject {
  Q_OBJECT

 public:
  explicit InstallerLocaleManager(QComboBox* combobox);

  void setup();
  void select_default();
  void add_locales();
  void change_installer_locale();

  QComboBox* combobox;
  tevra_installer::InstallerLocaleSetting& backend;
  int selected_index = 0;
  QTranslator* system_translator;
  QTranslator* app_translator;

 signals:
  void locale_changed(const QString& locale);

 private:
  void switch_to(const QString& locale);
};

}  // namespace tevra_installer_qt
