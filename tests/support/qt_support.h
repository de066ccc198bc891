// Helpers of the Qt widget tests: answering modal dialogs and message boxes
// from inside their own event loop.
#pragma once

#include <deque>
#include <functional>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tevra_test {

// Acts on the modal widgets and pop-up menus that open while it is alive, one action per new
// modal widget, in order:
//   ModalScript script;
//   script.then(press(QMessageBox::Yes));
//   dialog.delete_something();  // its question box is answered Yes
class ModalScript {
 public:
  using Action = std::function<void(QWidget*)>;

  ModalScript();
  ~ModalScript();
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  ModalScript& then(Action action);
  // How many actions have run.
  int done() const { return done_; }
  bool finished() const { return actions_.empty(); }

 private:
  void poll();

  QTimer timer_;
  std::deque<Action> actions_;
  QPointer<QWidget> last_;
  int done_ = 0;
};

// Presses a standard button of a message box; any other widget is closed
// with Escape.
ModalScript::Action press(QMessageBox::StandardButton button);
// Clicks the push button with that object name inside the modal widget.
ModalScript::Action click(const char* object_name);

}  // namespace tevra_test
