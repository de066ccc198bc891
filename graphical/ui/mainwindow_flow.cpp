#include "graphical/ui/mainwindow.h"

#include <chrono>
#include <future>

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include "core/logs/logger.h"
#include "core/repositories/check_activity.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "core/setup/common/room.h"
#include "core/setup/repositories_check.h"
#include "core/termination.h"
#include "core/translator.h"
#include "graphical/core_text.h"
#include "graphical/hostname_manager.h"
#include "graphical/image_presentation_manager.h"
#include "graphical/installation_manager.h"
#include "graphical/layout_switch_hotkey_manager.h"
#include "graphical/pages_manager.h"
#include "graphical/plain_message.h"
#include "graphical/slot_guard.h"
#include "graphical/timezone_manager.h"
#include "graphical/ui/check_wait_box.h"
#include "graphical/ui/components_dialog.h"
#include "graphical/ui/extended_options_dialog.h"
#include "graphical/ui/help_dialog.h"
#include "graphical/user_manager.h"
#include "graphical/utils.h"
#include "ui_mainwindow.h"

namespace tevra_installer_qt {

using tevra_installer::SettingsManager;

namespace {

// How often Install asks whether the archive's reading, or the check of the
// repositories, has ended.
constexpr int kArchivePollMs = 100;
// How long the check of the repositories may take before a box says that
// Install waits for it: a medium at hand answers at once.
constexpr std::chrono::milliseconds kQuietCheck{300};

QStringList escaped(const std::vector<std::string>& lines) {
  QStringList result;
  for (const std::string& line : lines)
    result << QString::fromStdString(line).toHtmlEscaped();
  return result;
}

QStringList plain(const std::vector<std::string>& lines) {
  QStringList result;
  for (const std::string& line : lines)
    result << QString::fromStdString(line);
  return result;
}

}  // namespace

// Window texts.

QString MainWindowCommon::help_path() const {
  return Utils::file_path({"resources", "help"});
}

QString MainWindowCommon::install_messagebox_question() const {
  return QCoreApplication::translate("MainWindowCommon", "Do you want to continue?");
}

QString MainWindowCommon::os_components_text() const {
  return QCoreApplication::translate("MainWindowCommon", "Select OS components");
}

QString MainWindowCommon::window_title() const {
  return QCoreApplication::translate("title", "TevraLinux Installer");
}

QString MainWindowCommon::reboot_checkbox_text() const {
  return QCoreApplication::translate("text", "Reboot after installation is complete");
}

QString MainWindowCommon::install_button_text() const {
  return QCoreApplication::translate("text", "Install");
}

QString MainWindowCommon::edition_description(tevra_installer::TevraEdition edition) const {
  const QString text =
      edition == tevra_installer::TevraEdition::OE
          ? QCoreApplication::translate("edition", "<p>OSTELLE EDITION</p><p>OPERATING SYSTEM</p>")
          : QCoreApplication::translate("edition", "<p>PRAVEN EDITION</p><p>OPERATING SYSTEM</p>");
  return QStringLiteral("<html><head/><body>%1</body></html>").arg(text);
}

void MainWindowCommon::retranslate_labels() {
  const auto& info = *SettingsManager::systeminfo;
  const QString release = QCoreApplication::translate(
      "release", QString::fromStdString(info.name).toUpper().toUtf8().constData());
  for (QLabel* label : {ui->labelRelease, ui->labelRelease2, ui->labelRelease3})
    label->setText(release);
  const QString description = edition_description(info.edition);
  for (QLabel* label : {ui->labelDesc, ui->labelDesc2, ui->labelDesc3})
    label->setText(description);
  setWindowTitle(window_title());
  ui->pushButtonOSComponents->setText(os_components_text());
  ui->checkBoxRebootAfterInstall->setText(reboot_checkbox_text());
  ui->pushButtonInstall->setText(install_button_text());
}

void MainWindowCommon::changeEvent(QEvent* event) {
  if (event->type() != QEvent::LanguageChange)
    return;
  retranslate_labels();
  ui->retranslateUi(this);
}

void MainWindowCommon::keyPressEvent(QKeyEvent* keyevent) {
  if (keyevent->key() == Qt::Key_F1)
    show_help();
}

void MainWindowCommon::show_help() {
  help_dialog->exec();
  activateWindow();
}

// Page flow and installation start.

void MainWindowCommon::setup_backend() {
  layout_switch->setup_backend();
  timezone->setup_backend();
  hostname->setup_backend();
  user->setup_backend();
  extended_options_dialog->setup_backend();
  security_components_dialog->setup_backend();
  os_components_dialog->setup_backend();
  SettingsManager::disk->reboot_after_install = ui->checkBoxRebootAfterInstall->isChecked();
}

void MainWindowCommon::on_license_accepted(bool license_accepted) {
  if (pages_manager->current_page() != 0)
    return;
  if (license_accepted)
    pages_manager->enable_continue_button();
  else
    pages_manager->disable_continue_button();
}

void MainWindowCommon::check_settings() {
  run_guarded(this, [this] {
    if (!wait_for_archive_reading())
      return;
    // Without a disk layout (OEM mode) there is nothing on the disks to check.
    if (const auto& layout = SettingsManager::disk_layout.shared()) {
      if (const auto problem = layout->validate()) {
        show_plain_message(this, QMessageBox::Critical, core_text("Disks layouts error"),
                           QString::fromStdString(tevra_installer::translate(*problem)));
        return;
      }
    }
    std::optional<tevra_installer::DeferredText> problem;
    try {
      problem = check_repositories();
    } catch (const tevra_installer::StopRequested&) {
      // Stopped by the person: the page stays as it was, and nothing failed.
      return;
    }
    // Refused now, not at the check before the disks: the settings stay.
    if (problem) {
      show_plain_message(
          this, QMessageBox::Critical,
          QCoreApplication::translate("MainWindowCommon", "Installation not started"),
          QString::fromStdString(tevra_installer::translate(*problem)));
      return;
    }
    ask_about_install();
  });
  activateWindow();
}

bool MainWindowCommon::wait_for_archive_reading() {
  using tevra_installer::chosen_archive_being_read;
  if (!chosen_archive_being_read())
    return true;
  // The reading runs on a thread of its own; the box asks from here whether
  // it has ended.
  QProgressDialog wait(core_text("Reading the system archive..."), QString(), 0, 0, this);
  wait.setWindowTitle(core_text("Please wait"));
  QTimer poll;
  connect(&poll, &QTimer::timeout, &wait, [&wait] {
    if (!chosen_archive_being_read())
      wait.accept();
  });
  poll.start(kArchivePollMs);
  wait.exec();
  return !chosen_archive_being_read();
}

std::optional<tevra_installer::DeferredText> MainWindowCommon::check_repositories() {
  tevra_installer::StopRequest stop;
  auto check = std::async(std::launch::async, [&stop] {
    const tevra_installer::StopScope scope(stop);
    return tevra_installer::repositories_problem();
  });
  if (check.wait_for(kQuietCheck) == std::future_status::ready)
    return check.get();
  CheckWaitBox wait(this);
  connect(&wait, &CheckWaitBox::stop_asked, &wait, [&stop] { stop.request(); });
  QTimer poll;
  // The box names what apt or debootstrap is at as it goes: a slow server
  // that keeps sending is waited for, a silent one may be given up.
  connect(&poll, &QTimer::timeout, &wait, [&wait, &check] {
    if (check.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      wait.finish();
    else
      wait.set_activity(tevra_installer::repositories_check_activity());
  });
  poll.start(kArchivePollMs);
  wait.exec();
  auto problem = check.get();
  // A check that ended as the person asked for the stop is not taken: they
  // asked for the settings page, not for its verdict.
  if (wait.stopping())
    throw tevra_installer::StopRequested();
  return problem;
}

void MainWindowCommon::report_archive_problem() {
  run_guarded(this, [this] {
    const auto archives = std::dynamic_pointer_cast<tevra_installer::ArchivesSetting>(
        SettingsManager::components.shared());
    if (!archives)
      return;
    if (const auto problem = archives->start_verification())
      show_plain_message(this, QMessageBox::Critical, core_text("System archive error"),
                         QString::fromStdString(tevra_installer::translate(*problem)));
  });
}

void MainWindowCommon::ask_about_install() {
  const QString title = QCoreApplication::translate("MainWindowCommon",
                                                    install_messagebox_title.toUtf8().constData());
  const QString text = QCoreApplication::translate(
      "MainWindowCommon", install_messagebox_question().toUtf8().constData());
  if (QMessageBox::question(this, title, text) == QMessageBox::Yes)
    start_installation();
}

void MainWindow::show_disk_changes(QMessageBox& box, const std::vector<std::string>& deleted,
                                   const std::vector<std::string>& all) {
  // The change lines name partitions and labels read from the disks: they
  // are shown as text, never as markup.
  const QString lost = escaped(deleted).join("<br>");
  if (!lost.isEmpty())
    box.setInformativeText("<b>" + lost + "</b>");
  const QString changes = plain(all).join('\n');
  if (!changes.isEmpty())
    box.setDetailedText(changes);
}

void MainWindow::ask_about_install() {
  QMessageBox box(this);
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle(QCoreApplication::translate("MainWindowCommon",
                                                 install_messagebox_title.toUtf8().constData()));
  box.setText(QCoreApplication::translate(
      "MainWindow", "Do you really want to start installing the operating system?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  if (const auto& layout = SettingsManager::disk_layout.shared())
    show_disk_changes(box, layout->get_changes(true), layout->get_changes());
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    if (QLayoutItem* item = grid->itemAtPosition(0, 2); item && item->widget())
      item->widget()->setFixedWidth(550);
  }
  if (box.exec() == QMessageBox::Yes)
    start_installation();
}

void MainWindowCommon::start_installation() {
  run_slides();
  pages_manager->open_page3();
  disable_close = true;
  try {
    setup_backend();
  } catch (const std::exception& failure) {
    // Nothing has started yet: the user gets the settings page back and may
    // correct the value or close the installer.
    tevra_installer::Logger::log(std::string("Settings not written: ") + failure.what());
    show_plain_message(this, QMessageBox::Critical,
                       QCoreApplication::translate("MainWindowCommon", "Installation not started"),
                       QString::fromStdString(tevra_installer::translated_message(failure)));
    image_presentation_manager->timer->stop();
    pages_manager->open_page2();
    disable_close = false;
    return;
  }
  installation_manager->install();
}

void MainWindowCommon::installation_finished() {
  tevra_installer::Logger::log("Installation finished; Finish restarts the machine");
  ui->pushButtonFinish->setEnabled(true);
  disable_close = false;
}

void MainWindowCommon::closeEvent(QCloseEvent* event) {
  if (disable_close)
    event->ignore();
}

void MainWindowCommon::finish_button_clicked() {
  run_guarded(this, [] { Utils::reboot(); });
  // Where no restart comes (the test environment) the installer ends here,
  // and its caller learns whether the installation failed.
  QCoreApplication::exit(installation_manager->failed() ? 1 : 0);
}

void MainWindowCommon::quit() {
  QCoreApplication::quit();
}

}  // namespace tevra_installer_qt
