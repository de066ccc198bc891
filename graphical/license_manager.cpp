/*
 * Shows the licence text and passes on whether the agree box is ticked. The text is loaded at
 * construction, where a failure reaches the caller, and again after a language change, where a
 * failure is logged.
 */
#include "graphical/license_manager.h"

#include <QCheckBox>
#include <QPlainTextEdit>

#include "core/license.h"
#include "core/logs/logger.h"

namespace tevra_installer_qt {

LicenseManager::LicenseManager(QPlainTextEdit* license_text_edit, QCheckBox* agree_checkbox)
    : QObject(nullptr), license_text_edit(license_text_edit), agree_checkbox(agree_checkbox) {
  connect(agree_checkbox, &QCheckBox::stateChanged, this,
          &LicenseManager::on_agree_checkbox_state_changed);
  setup();
}

void LicenseManager::setup() {
  license_text_edit->setPlainText(QString::fromStdString(tevra_installer::License::load()));
}

void LicenseManager::on_agree_checkbox_state_changed(int state) {
  // A partially checked state counts as not accepted.
  emit license_accepted(state == Qt::Checked);
}

void LicenseManager::retranslate(const QString&) {
  // Called by the language signal: without the new language's file the
  // previous text stays.
  try {
    // The locale argument is unused, so the core's language must be switched before this call.
    // Loading comes before setPlainText(), so a throw leaves the view untouched.
    setup();
  } catch (const std::exception& error) {
    tevra_installer::Logger::log(std::string("Licence text not loaded: ") + error.what());
  }
}

}  // namespace tevra_installer_qt
