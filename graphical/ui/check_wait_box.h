#pragma once

#include <memory>

#include <QDialog>
#include <QString>

#include "core/repositories/check_activity.h"

class QDialogButtonBox;
class QLabel;

namespace tevra_installer_qt {

class ElidedTextLabel;

// The box Install shows while it waits for the check of the repositories:
// the message, what the check is at (the line apt or debootstrap wrote last,
// or every source a silent wait is for, each shortened, in two rows cut at
// the box's width, whole in a tooltip that never covers Cancel), a busy bar
// and Cancel. The box's width is its own, never a line's, so that it fits a
// screen of 800x600. Cancel, Escape and the window's close button ask the
// check to stop (stop_asked, once): the box then says that the check stops,
// and stays until finish(), called once the check has ended, as it stays
// while the check goes on. Enter, typed for the page before the box showed,
// does nothing, as at the console's wait.
class CheckWaitBox : public QDialog {
  Q_OBJECT

 public:
  explicit CheckWaitBox(QWidget* parent = nullptr);
  ~CheckWaitBox() override;

  // What the check is at now; an empty line shows nothing there.
  void set_activity(const tevra_installer::CheckActivity& activity);
  // The check has ended: the box closes.
  void finish();
  // Whether a stop was asked for.
  bool stopping() const { return stopping_; }

  // Cancel, Escape and the close button: the stop is asked for, and the box
  // stays.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 signals:
  void stop_asked();

 private:
  QLabel* message_;
  std::unique_ptr<ElidedTextLabel> activity_;
  QDialogButtonBox* buttons_;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace tevra_installer_qt
