/*
 * Links the host name edit to the host name setting. read_settings fills the edit from the setting
 * and setup_backend writes it back, while every change of the text is validated, which selects the
 * palette and emits error or noerror under a fixed identifier.
 */
#include "graphical/hostname_manager.h"

#include <QLineEdit>

#include "core/settings/hostname.h"
#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer_qt {

HostnameManager::HostnameManager(QLineEdit* lineedit)
    : QObject(nullptr),
      lineedit(lineedit),
      backend(*tevra_installer::SettingsManager::hostname),
      default_palette(lineedit->palette()) {
  error_palette.setColor(QPalette::Base, QColor(QStringLiteral("#FFCCCC")));
  setup();
}

void HostnameManager::setup() {
  connect(lineedit, &QLineEdit::textChanged, this, &HostnameManager::on_text_changed);
}

void HostnameManager::read_settings() {
  lineedit->setPlaceholderText(QString::fromStdString(backend.hostname));
  lineedit->setText(QString::fromStdString(backend.hostname));
  // setText emits textChanged only when the text differs from what the edit holds, so an unchanged
  // name, such as an empty one in an empty edit, is checked by this call alone.
  on_text_changed();
}

void HostnameManager::setup_backend() {
  backend.hostname = lineedit->text().toStdString();
}

void HostnameManager::on_text_changed() {
  if (backend.is_valid_hostname(lineedit->text().toStdString())) {
    lineedit->setPalette(default_palette);
    emit noerror(invalid_hostname);
    return;
  }
  lineedit->setPalette(error_palette);
  emit error(invalid_hostname,
             QString::fromStdString(tevra_installer::deferredtr("invalid hostname")));
}

}  // namespace tevra_installer_qt
