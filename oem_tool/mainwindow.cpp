#include "oem_tool/mainwindow.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <exception>

#include "ui_mainwindow.h"

namespace tevra_installer_qt_oem_integration {

namespace {

QString tr_text(const char* text) {
  return QCoreApplication::translate("text", text);
}

}  // namespace

MainWindow::MainWindow(tevra_installer::OemModeState state, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()), state_(std::move(state)) {
  ui_->setupUi(this);
  setWindowTitle(tr_text(QT_TRANSLATE_NOOP("text", "OEM integration mode")));
  connect(ui_->switch_button, &QPushButton::clicked, this, &MainWindow::switch_mode);
  show_mode();
}

MainWindow::~MainWindow() = default;

bool MainWindow::mode_enabled() const {
  return state_.enabled();
}

void MainWindow::switch_mode() {
  bool wanted = !state_.enabled();
  try {
    state_.set_enabled(wanted);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, tr_text(QT_TRANSLATE_NOOP("text", "Error")),
                          tr_text(QT_TRANSLATE_NOOP("text",
                                                    "The OEM integration mode could not be "
                                                    "switched:")) +
                              "\n" + QString::fromStdString(e.what()));
  }
  show_mode();
  emit mode_changed(state_.enabled());
}

void MainWindow::show_mode() {
  if (state_.enabled()) {
    ui_->mode_label->setText(tr_text(QT_TRANSLATE_NOOP(
        "text", "OEM integration mode is on: the OEM installation starts at the next boot.")));
    ui_->switch_button->setText(tr_text(QT_TRANSLATE_NOOP("text", "Disable OEM integration mode")));
  } else {
    ui_->mode_label->setText(tr_text(QT_TRANSLATE_NOOP("text", "OEM integration mode is off.")));
    ui_->switch_button->setText(tr_text(QT_TRANSLATE_NOOP("text", "Enable OEM integration mode")));
  }
}

}  // namespace tevra_installer_qt_oem_integration
