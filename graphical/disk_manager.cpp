#include "graphical/disk_manager.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "graphical/slot_guard.h"

namespace tevra_installer_qt {

DiskManager::DiskManager(QPushButton* button, QLabel* label,
                         tevra_installer::DisksLayoutsManager& disk_layout)
    : button_(button), label_(label), dialog_(std::make_unique<DisksLayoutDialog>(disk_layout)) {
  setup();
}

DiskManager::~DiskManager() = default;

void DiskManager::setup() {
  connect(button_, &QPushButton::clicked, this,
          [this] { run_guarded(button_->window(), [this] { open_dialog(); }); });
  connect(dialog_.get(), &DisksLayoutDialog::installation_information_changed, label_,
          &QLabel::setText);
  label_->setText(dialog_->installation_info());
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

}  // namespace tevra_installer_qt
