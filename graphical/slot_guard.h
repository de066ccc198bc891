#pragma once

#include <functional>

class QWidget;

namespace tevra_installer_qt {

// Runs the body of a Qt slot so that no exception leaves it: a failure is
// logged and shown in a critical message box over parent, an error for a
// person in the installer language. Returns whether the body finished.
bool run_guarded(QWidget* parent, const std::function<void()>& body);

}  // namespace tevra_installer_qt
