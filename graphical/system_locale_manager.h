#pragma once

#include <QObject>
#include <QString>

class QComboBox;

namespace tevra_installer {
class SystemLocaleSetting;
}

namespace tevra_installer_qt {

// The language of the installed system, chosen in the extended options: a
// choice is tried at once (the keyboard layouts follow it) and confirmed or
// undone when the dialog closes. Outside OEM mode the keyboard setting holds
// the layouts of the language shown from construction on.
class SystemLocaleManager : public QObject {
  Q_OBJECT

 public:
  explicit SystemLocaleManager(QComboBox* combobox);

  // The confirmed choice, stored in the setting.
  void apply();
  // Back to the confirmed choice.
  void reset();
  void retranslate(const QString& locale);
  QString current_locale() const;

  QComboBox* combobox;
  tevra_installer::SystemLocaleSetting& backend;

 signals:
  void locale_changed(const QString& locale);

 private:
  void fill(const std::string& in_locale);
  // The keyboard layouts of the language shown, put on the display.
  void follow_layouts();
  void on_combobox_activated();

  int applied_index_ = 0;
};

}  // namespace tevra_installer_qt
