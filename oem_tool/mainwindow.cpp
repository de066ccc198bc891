#include "oem_tool/mainwindow.h"

#include <QCoreApplication>
#include <exception>

#include "core/logs/logger.h"
#include "ui_mainwindow.h"

namespace tevra_installer_qt_oem_integration {

namespace {

QString tr_text(const char* text) {
  return QCoreApplication::translate("text", text);
}

}  // namespace

MainWindow::MainWindow(tevra_installer::OemModeState state, CurrentUser current_user,
                       QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      state_(std::move(state)),
      current_user_(std::move(current_user)) {
  ui_->setupUi(this);
  setWindowTitle(tr_text(QT_TRANSLATE_NOOP("text", "OEM integration mode")));
  connect(ui_->switch_button, &QPushButton::clicked, this, &MainWindow::switch_mode);
  switch_off_broken_mode();
  show_mode();
}

MainWindow::~MainWindow() = default;

bool MainWindow::mode_enabled() const {
  return state_.enabled();
}

// A state without its ready unit would tell the user that the OEM
// configuration starts at the next boot, which it would not.
void MainWindow::switch_off_broken_mode() {
  if (!state_.enabled())
    return;
  const auto problem = state_.unit_problem();
  if (!problem)
    return;
  try {
    state_.disable();
  } catch (const std::exception& e) {
    fail(tr_text(QT_TRANSLATE_NOOP("text", "The OEM integration mode could not be switched:")),
         e.what());
    return;
  }
  fail(
      tr_text(QT_TRANSLATE_NOOP("text",
                                "The OEM installation could not start at the next boot, so the OEM "
                                "integration mode was switched off:")),
      *problem);
}

void MainWindow::switch_mode() {
  failure_.clear();
  if (!state_.enabled()) {
    switch_on();
  } else {
    try {
      state_.disable();
    } catch (const std::exception& e) {
      fail(tr_text(QT_TRANSLATE_NOOP("text", "The OEM integration mode could not be switched:")),
           e.what());
    }
  }
  show_mode();
  emit mode_changed(state_.enabled());
}

void MainWindow::switch_on() {
  // The account that prepared the system is locked once the buyer has
  // configured it: without it, nothing could take its place at first boot.
  const auto account = current_user_();
  if (!account || account->empty()) {
    fail(tr_text(QT_TRANSLATE_NOOP(
             "text",
             "The OEM integration mode stays off: start this tool through sudo or "
             "pkexec from the account that prepared the system.")),
         "");
    return;
  }
  try {
    state_.enable(*account);
  } catch (const std::exception& e) {
    fail(tr_text(QT_TRANSLATE_NOOP("text", "The OEM integration mode stays off:")), e.what());
  }
}

void MainWindow::fail(const QString& text, const std::string& detail) {
  failure_ = detail.empty() ? text : text + "\n" + QString::fromStdString(detail);
  tevra_installer::Logger::log("OEM integration mode: " + failure_.toStdString());
}

// The mode as the system has it now, after a failed switch too: a state that
// stays although it could not be removed is still on.
QString MainWindow::mode_text() const {
  if (state_.enabled()) {
    if (const auto problem = state_.unit_problem())
      return tr_text(QT_TRANSLATE_NOOP("text",
                                       "OEM integration mode is on, but the OEM installation "
                                       "cannot start at the next boot:")) +
             "\n" + QString::fromStdString(*problem);
    return tr_text(QT_TRANSLATE_NOOP(
        "text", "OEM integration mode is on: the OEM installation starts at the next boot."));
  }
  QString text = tr_text(QT_TRANSLATE_NOOP("text", "OEM integration mode is off."));
  if (const auto problem = state_.state_problem())
    text = tr_text(QT_TRANSLATE_NOOP("text",
                                     "The OEM installation cannot start from the state that is "
                                     "there; switch the mode on to replace it:")) +
           "\n" + QString::fromStdString(*problem) + "\n\n" + text;
  return text;
}

void MainWindow::show_mode() {
  QString text = mode_text();
  if (!failure_.isEmpty())
    text = failure_ + "\n\n" + text;
  ui_->mode_label->setText(text);
  ui_->switch_button->setText(
      state_.enabled() ? tr_text(QT_TRANSLATE_NOOP("text", "Disable OEM integration mode"))
                       : tr_text(QT_TRANSLATE_NOOP("text", "Enable OEM integration mode")));
}

}  // namespace tevra_installer_qt_oem_integration
