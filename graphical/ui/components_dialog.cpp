/*
 * Lets the user mark components in a modal list, with a cloned list to fall back on. show() takes
 * that snapshot and runs exec(); OK leads through accepted to apply(), which takes a new snapshot,
 * and Cancel through rejected to reset(), which puts the old one back. On an OEM system a loader
 * thread reads the components first, and loading_ keeps the dialog and its button shut until
 * finish_loading() has run on the GUI thread.
 */
#include "graphical/ui/components_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>

#include "core/settings/components.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "graphical/components_manager.h"
#include "graphical/exclusive_components_manager.h"
#include "graphical/plain_message.h"
#include "graphical/utils.h"
#include "ui_components_dialog.h"

namespace tevra_installer_qt {

ComponentsLoader::ComponentsLoader(tevra_installer::ComponentsSetting& csetting)
    : QThread(nullptr), csetting(csetting) {}

void ComponentsLoader::run() {
  // Runs on the worker thread, so a failure is stored as text for the GUI thread to show. error
  // needs no lock as long as it is read after finished or wait().
  error = tevra_installer::try_load_components(csetting);
  if (!error)
    emit ready();
}

ComponentsDialog::ComponentsDialog(const QString& title, ElidedTextLabel* label,
                                   QPushButton* button, tevra_installer::ComponentsSetting& backend)
    : QDialog(nullptr),
      title(title),
      loader(backend),
      ui_(std::make_unique<Ui::ComponentsDialog>()),
      button_(button) {
  ui_->setupUi(this);
  components_manager = create_manager(backend, label, button);
  setup();
}

ComponentsDialog::~ComponentsDialog() {
  // Destroying a QThread that still runs aborts the program. For a loader that was never started
  // wait() returns at once.
  loader.wait();
}

std::unique_ptr<ComponentsManager> ComponentsDialog::create_manager(
    tevra_installer::ComponentsSetting& backend, ElidedTextLabel* label, QPushButton* button) {
  if (backend.exclusive_components())
    return std::make_unique<ExclusiveComponentsManager>(ui_->listViewComponents, label, button,
                                                        backend);
  return std::make_unique<ComponentsManager>(ui_->listViewComponents, label, button, backend);
}

void ComponentsDialog::setup() {
  connect(ui_->pushButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::accepted, this, &ComponentsDialog::apply);
  connect(this, &QDialog::rejected, this, &ComponentsDialog::reset);
  if (!tevra_installer::SettingsManager::systeminfo->oem) {
    update_button();
    return;
  }
  // The loader writes the setting's own components while the list shows a
  // copy; the loaded objects come into the list on the GUI thread, and the
  // dialog cannot be opened before that.
  components_manager->model.set_components(
      tevra_installer::clone_components(components_manager->model.components()));
  loading_ = true;
  if (button_)
    button_->setEnabled(false);
  // finished is emitted by the worker thread, so the slot is queued to the GUI thread's event
  // loop. Unlike ready, it also comes after a failed load.
  connect(&loader, &QThread::finished, this, &ComponentsDialog::finish_loading);
  loader.start();
}

void ComponentsDialog::finish_loading() {
  // setup_backend() may have finished the load by hand while the queued finished signal was still
  // pending; the second call must not report the error or fill the list again.
  if (!loading_)
    return;
  loading_ = false;
  update_button();
  if (loader.error) {
    show_plain_message(
        nullptr, QMessageBox::Critical, QCoreApplication::translate("ComponentsDialog", "Error"),
        QCoreApplication::translate("ComponentsDialog", "Components could not be loaded: %1")
            .arg(QString::fromStdString(*loader.error)));
    return;
  }
  components_manager->setup_components_and_update_label();
  update_button();
}

// A dialog with an empty list and only its buttons would leave the user
// guessing: its button stays disabled and says why.
void ComponentsDialog::update_button() {
  if (!button_ || loading_)
    return;
  const auto components = components_manager->model.components();
  const bool offered = std::any_of(components.begin(), components.end(),
                                   [](const auto& component) { return component->visible; });
  // With two components, one of them visible, the button is enabled and has no tooltip; with none
  // visible and no error it is disabled and the tooltip says why. A failed load leaves it enabled
  // in either case.
  button_->setEnabled(offered || loader.error.has_value());
  button_->setToolTip(offered ? QString()
                              : QCoreApplication::translate(
                                    "ComponentsDialog",
                                    "There is nothing to choose here: the configuration offers "
                                    "none."));
}

void ComponentsDialog::setup_backend() {
  if (loading_) {
    // wait() blocks the GUI thread, so the queued slot cannot run here; the loaded list is taken
    // over directly before the manager uses it.
    loader.wait();
    finish_loading();
  }
  components_manager->setup_backend();
}

// Hides QWidget::show(), which is not virtual, so the show() inside exec() does not come back
// here.
void ComponentsDialog::show() {
  if (loading_)
    return;
  QWidget* active = QApplication::activeWindow();
  components = tevra_installer::clone_components(components_manager->model.components());
  exec();
  if (active)
    active->activateWindow();
}

void ComponentsDialog::apply() {
  components = tevra_installer::clone_components(components_manager->model.components());
  components_manager->update_label();
}

void ComponentsDialog::reset() {
  components_manager->model.set_components(tevra_installer::clone_components(components));
  components_manager->update_label();
}

void ComponentsDialog::retranslate(const QString&) {
  setWindowTitle(QCoreApplication::translate("ComponentsDialog", title.toUtf8().constData()));
  components_manager->retranslate();
  update_button();
}

QRect ComponentsDialog::geometry_without_window_manager(const QRect& geometry) {
  // A dialog of 640x300 at (50, 20) becomes 640x400 at (50, 115); a height of 520 would stay.
  return {geometry.x(), 115, geometry.width(), std::max(geometry.height(), 400)};
}

void ComponentsDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange)
    ui_->retranslateUi(this);
}

void ComponentsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (Utils::no_window_manager())
    setGeometry(geometry_without_window_manager(geometry()));
}

}  // namespace tevra_installer_qt
