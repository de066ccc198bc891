/*
 * Writes each step's value and text straight to a bar and a label it merely points to; hide()
 * hides both, and nothing here shows them again.
 */
#include "graphical/progress_manager.h"

#include <QLabel>
#include <QProgressBar>

namespace tevra_installer_qt {

UIProgressManager::UIProgressManager(QLabel* description_label, QProgressBar* progressbar)
    : description_label(description_label), progressbar(progressbar) {}

void UIProgressManager::set_progress(int value, const QString& description) {
  progressbar->setValue(value);
  description_label->setText(description);
}

void UIProgressManager::hide() {
  progressbar->hide();
  description_label->hide();
}

}  // namespace tevra_installer_qt
