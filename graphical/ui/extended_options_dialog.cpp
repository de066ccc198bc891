/*
 * Edits the system language and the clock in one modal dialog. show() applies the chosen time zone
 * before date_time fills its fields, then blocks in exec(). accept() sets the clock first, if it
 * was changed, then the language, and closes the dialog last, so that a refused clock stops the
 * sequence with the dialog still open. reject() puts the language choice back. The zone list
 * belongs to the caller and is held by reference, so it must outlive the dialog.
 */
#include "graphical/ui/extended_options_dialog.h"

#include <fmt/format.h>
#include <QApplication>
#include <QMessageBox>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/date_time.h"
#include "core/settings/manager.h"
#include "core/settings/timezone.h"
#include "graphical/date_time_manager.h"
#include "graphical/plain_message.h"
#include "graphical/system_locale_manager.h"
#include "graphical/timezone_manager.h"
#include "ui_extended_options_dialog.h"

namespace tevra_installer_qt {

// The dialog's own texts are translated under "ExtendedOptionsDialog", the
// context of its form: tr() would look them up under the class's name with
// its namespace, which no catalogue holds.

ExtendedOptionsDialog::ExtendedOptionsDialog(TimeZoneManager& timezones)
    : QDialog(nullptr), ui(std::make_unique<Ui::ExtendedOptionsDialog>()), timezones(timezones) {
  ui->setupUi(this);
  system_locale = std::make_unique<SystemLocaleManager>(ui->comboBoxSystemLanguage);
  date_time = std::make_unique<DateTimeManager>(ui->dateEditDate, ui->timeEditTime);
  connect(ui->pushButtonOk, &QPushButton::clicked, this, &ExtendedOptionsDialog::accept);
  connect(ui->pushButtonCancel, &QPushButton::clicked, this, &ExtendedOptionsDialog::reject);
}

ExtendedOptionsDialog::~ExtendedOptionsDialog() = default;

// Hides the non-virtual QWidget::show(), so exec() can show the window without coming back here. A
// failed zone is logged and reported, and the dialog still opens.
void ExtendedOptionsDialog::show() {
  QWidget* active = QApplication::activeWindow();
  // The clock shown must be that of the chosen zone; when the live system
  // refuses the zone, the user still gets the dialog, and learns why.
  try {
    tevra_installer::SettingsManager::timezone->apply();
  } catch (const std::exception& error) {
    const std::string reason = tevra_installer::describe_failure(error);
    tevra_installer::Logger::log("Time zone not applied: " + reason);
    show_plain_message(
        active, QMessageBox::Critical,
        QCoreApplication::translate("ExtendedOptionsDialog", "Error changing time zone"),
        QString::fromStdString(reason));
  }
  date_time->setup();
  exec();
  if (active)
    active->activateWindow();
}

void ExtendedOptionsDialog::accept() {
  if (date_time->datetime_changed()) {
    date_time->setup_backend();
    // On failure the return comes before system_locale->apply() and QDialog::accept(), so neither
    // the language nor the dialog's result is touched.
    if (!date_time->backend.apply()) {
      show_datetime_error();
      return;
    }
    // The zone list shows local times, which are out of date once the clock has been set.
    timezones.refresh_timezones_text();
  }
  system_locale->apply();
  QDialog::accept();
}

void ExtendedOptionsDialog::show_datetime_error() {
  QMessageBox box(this);
  box.setIcon(QMessageBox::Critical);
  box.setWindowTitle(
      QCoreApplication::translate("ExtendedOptionsDialog", "Error changing date time"));
  const auto value = date_time->ui_datetime();
  // Padded with zeros, so 5 March 2024, 7:08:09 is shown as "05.03.2024 07:08:09".
  const QString shown = QString::fromStdString(fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}",
                                                           value.day, value.month, value.year,
                                                           value.hour, value.minute, value.second));
  box.setText(
      QCoreApplication::translate("ExtendedOptionsDialog", "Date time \"{datetime}\" not supported")
          .replace("{datetime}", shown));
  if (const auto& error = date_time->backend.error(); error && !error->empty())
    box.setDetailedText(QString::fromStdString(*error));
  box.setStandardButtons(QMessageBox::Close);
  box.exec();
}

// Escape and the window's close button end here as well, since QDialog sends both to the virtual
// reject().
void ExtendedOptionsDialog::reject() {
  system_locale->reset();
  QDialog::reject();
}

// Unlike accept(), this hands over the date and time without asking whether they changed, and does
// not apply the clock itself.
void ExtendedOptionsDialog::setup_backend() {
  system_locale->apply();
  date_time->setup_backend();
}

void ExtendedOptionsDialog::retranslate(const QString& locale) {
  system_locale->retranslate(locale);
}

void ExtendedOptionsDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange)
    ui->retranslateUi(this);
}

void ExtendedOptionsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
}

}  // namespace tevra_installer_qt
