#include "tests/support/qt_support.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace tevra_test {

ModalScript::ModalScript() {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start();
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::then(Action action) {
  actions_.push_back(std::move(action));
  return *this;
}

void ModalScript::poll() {
  // A pop-up menu runs its own loop like a modal dialog.
  QWidget* modal = QApplication::activePopupWidget();
  if (!modal)
    modal = QApplication::activeModalWidget();
  if (!modal || modal == last_ || actions_.empty())
    return;
  last_ = modal;
  Action action = std::move(actions_.front());
  actions_.pop_front();
  ++done_;
  // Run from the event loop, not from this timer's slot: an action that opens
  // a nested modal loop would otherwise keep this timer from firing again.
  QTimer::singleShot(0, modal, [action, modal] { action(modal); });
}

ModalScript::Action press(QMessageBox::StandardButton button) {
  return [button](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (QAbstractButton* target = box->button(button)) {
        target->click();
        return;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
  };
}

ModalScript::Action click(const char* object_name) {
  return [object_name](QWidget* modal) {
    if (auto* button = modal->findChild<QPushButton*>(object_name))
      button->click();
  };
}

}  // namespace tevra_test
