#pragma once

#include <QObject>

class QCheckBox;
class QPlainTextEdit;

namespace tevra_installer_qt {

// The licence page: the licence text of the installer language and the
// agree box, whose every change is reported.
class LicenseManager : public QObject {
  Q_OBJECT

 public:
  LicenseManager(QPlainTextEdit* license_text_edit, QCheckBox* agree_checkbox);

  void setup();
  void on_agree_checkbox_state_changed(int state);
  void retranslate(const QString& locale);

  QPlainTextEdit* license_text_edit;
  QCheckBox* agree_checkbox;

 signals:
  void license_accepted(bool accepted);
};

}  // namespace tevra_installer_qt
