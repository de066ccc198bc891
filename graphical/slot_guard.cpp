#include "graphical/slot_guard.h"

#include <exception>
#include <string>

#include <QCoreApplication>
#include <QMessageBox>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/translator.h"
#include "graphical/plain_message.h"

namespace tevra_installer_qt {

namespace {

void report(QWidget* parent, const std::string& logged, const std::string& shown) {
  tevra_installer::Logger::log("Error: " + logged);
  show_plain_message(parent, QMessageBox::Critical,
                     QCoreApplication::translate("SlotGuard", "Error"),
                     QString::fromStdString(shown));
}

// A failed command is shown as the log tells it, with the program's own
// words; an error for a person in the installer language.
std::string shown_text(const std::exception& error) {
  if (dynamic_cast<const tevra_installer::CommandError*>(&error))
    return tevra_installer::describe_failure(error);
  return tevra_installer::translated_message(error);
}

}  // namespace

bool run_guarded(QWidget* parent, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& error) {
    report(parent, tevra_installer::describe_failure(error), shown_text(error));
  } catch (...) {
    report(parent, "unknown error", "unknown error");
  }
  return false;
}

}  // namespace tevra_installer_qt
