#include "graphical/slot_guard.h"

#include <exception>
#include <string>

#include <QCoreApplication>
#include <QMessageBox>

#include "core/commands.h"
#include "core/logs/logger.h"

namespace tevra_installer_qt {

namespace {

void report(QWidget* parent, const std::string& message) {
  tevra_installer::Logger::log("Error: " + message);
  QMessageBox::critical(parent, QCoreApplication::translate("SlotGuard", "Error"),
                        QString::fromStdString(message));
}

}  // namespace

bool run_guarded(QWidget* parent, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& error) {
    report(parent, tevra_installer::describe_failure(error));
  } catch (...) {
    report(parent, "unknown error");
  }
  return false;
}

}  // namespace tevra_installer_qt
