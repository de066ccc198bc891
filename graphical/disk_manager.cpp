#include "graphical/disk_manager.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "core/disk/disks_layouts_manager.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "graphical/error_manager.h"
#include "graphical/slot_guard.h"

namespace tevra_installer_qt {

DiskManager::DiskManager(QPushButton* button, QLabel* label,
                         tevra_installer::DisksLayoutsManager& disk_layout)
    : button_(button),
      label_(label),
      disk_layout_(disk_layout),
      dialog_(std::make_unique<DisksLayoutDialog>(disk_layout)),
      archive_timer_(new QTimer(this)) {
  setup();
}

DiskManager::~DiskManager() = default;

void DiskManager::setup() {
  // The line names disks by their models, as the disks give them.
  label_->setTextFormat(Qt::PlainText);
  connect(button_, &QPushButton::clicked, this,
          [this] { run_guarded(button_->window(), [this] { open_dialog(); }); });
  connect(dialog_.get(), &DisksLayoutDialog::installation_information_changed, label_,
          &QLabel::setText);
  connect(dialog_.get(), &DisksLayoutDialog::installation_information_changed, this,
          &DiskManager::report_layout);
  label_->setText(dialog_->installation_info());
  archive_watch_.changed();
  archive_timer_->setInterval(kArchivePollMs);
  connect(archive_timer_, &QTimer::timeout, this,
          [this] { run_guarded(button_->window(), [this] { follow_archive_reading(); }); });
  archive_timer_->start();
}

void DiskManager::follow_archive_reading() {
  if (archive_watch_.changed())
    dialog_->archive_reading_changed();
}

void DiskManager::open_dialog() {
  // The window may go while the dialog runs; a guarded pointer notices.
  const QPointer<QWidget> active_window = QApplication::activeWindow();
  dialog_->exec();
  if (active_window)
    active_window->activateWindow();
}

void DiskManager::retranslate(const QString& locale) {
  dialog_->retranslate(locale);
}

void DiskManager::report_to(ErrorManager& errors) {
  connect(
      this, &DiskManager::error, &errors,
      qOverload<const QString&, const tevra_installer::DeferredText&>(&ErrorManager::show_error));
  connect(this, &DiskManager::noerror, &errors, &ErrorManager::hide_error);
  // What was reported before reached no display.
  reported_.reset();
  report_layout();
}

void DiskManager::report_layout() {
  // Without a chosen state validate reads nothing from the machine: it gives
  // the refusal, or says that no layout is chosen. With one, only its room
  // for the archive is told here; the other checks validate makes look at
  // the disks as they are when Install is pressed, and are left to it.
  const auto reason =
      disk_layout_.current_system_state() ? disk_layout_.room_problem() : disk_layout_.validate();
  if (!reason) {
    reported_.reset();
    emit noerror(kLayoutError);
    return;
  }
  const std::string filled = tevra_installer::filled(*reason);
  if (reported_ == filled)
    return;
  reported_ = filled;
  emit error(kLayoutError, *reason);
}

}  // namespace tevra_installer_qt
