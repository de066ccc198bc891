/*
 * Runs the installation on a worker thread and shows its progress, log and result on the views it
 * is given. The backend reports through callbacks, which SetupThread turns into Qt signals that
 * InstallationManager connects to the views. install starts the clock and then the thread. The run
 * ends with install_finished, prompted by the backend or, when it throws or returns without a
 * report, by SetupThread itself. on_backend_finished then composes the closing text and emits
 * finished, after a failed run too.
 */
#include "graphical/installation_manager.h"

#include <exception>
#include <iostream>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QProgressBar>
#include <QStringList>

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/setup/setup_creator.h"
#include "core/translator.h"
#include "graphical/core_text.h"

namespace tevra_installer_qt {

namespace {

using tevra_installer::InstallationStatus;
using tevra_installer::Logger;
using CoreProgress = tevra_installer::ProgressManager;

// Has to equal the context in the QT_TRANSLATE_NOOP marks: those only mark a string for
// extraction, and text() looks it up under this name when it is shown. Under another name the
// lookup would find nothing and return the source text.
constexpr char context[] = "InstallationManager";
const char* const failed_text =
    QT_TRANSLATE_NOOP("InstallationManager", "Installation completed with error.");
const char* const success_text =
    QT_TRANSLATE_NOOP("InstallationManager", "Installation completed successfully.");
const char* const time_label = QT_TRANSLATE_NOOP("InstallationManager", "Installation time");

QString text(const char* source) {
  return QCoreApplication::translate(context, source);
}

// Translates first, then fills the named fields; a translation that does not
// fill falls back to the source text.
template <typename... Args>
QString text_format(const char* source, const Args&... args) {
  // The format string is known only at run time, so a field mistyped in a translation, such as
  // {tme} for {time}, appears as an exception here and not as a compile error.
  try {
    return QString::fromStdString(fmt::format(fmt::runtime(text(source).toStdString()), args...));
  } catch (const fmt::format_error&) {
    return QString::fromStdString(fmt::format(fmt::runtime(source), args...));
  }
}

QString finish_hint_text(const InstallationStatus& status) {
  return QString::fromStdString(tevra_installer::finish_hint(status));
}

// The failed step and its reason first, then what a failed command left to
// look into; the whole log is one button away.
QString failure_text(const InstallationStatus& status) {
  QStringList lines;
  for (const auto& line : tevra_installer::failure_summary(status))
    lines << QString::fromStdString(line);
  if (!status.failure_details.empty()) {
    // The empty string becomes a blank line that sets the block apart once the lines are joined;
    // without details the heading is left out as well.
    lines << QString() << core_text("Details:");
    for (const auto& line : status.failure_details)
      lines << QString::fromStdString(line);
  }
  lines << QString() << finish_hint_text(status);
  return lines.join('\n');
}

// Puts the separator before every name but the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string result;
  for (const auto& name : names)
    result += (result.empty() ? "" : ", ") + name;
  return result;
}

}  // namespace

// Formats a duration as hours, minutes and seconds, dropping fractions of a second: 3725 seconds
// give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". No duration gives
// "00:00:00". The hours do not wrap at a day; 100 hours print as "100:00:00".
QString elapsed_time_text(std::optional<std::chrono::steady_clock::duration> elapsed) {
  const long long seconds =
      elapsed ? std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count() : 0;
  return QString::fromStdString(
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60));
}

SetupThread::SetupThread() : QThread(nullptr), setup(tevra_installer::SetupCreator::create()) {
  // A queued connection copies its arguments into an event, which needs the status type to be
  // registered with Qt's meta-type system.
  qRegisterMetaType<InstallationStatus>();
  CoreProgress::set_max_callback([this](int value) { on_backend_max_changed(value); });
  CoreProgress::set_progress_callback([this](int value, const std::string& description) {
    on_backend_progress_changed(value, description);
  });
  CoreProgress::set_finished_callback(
      [this](InstallationStatus& status) { on_backend_finished(status); });
  Logger::set_log_callback(
      [this](const std::string& message) { on_backend_log_appended(message); });
}

SetupThread::~SetupThread() {
  // The run uses setup and the callbacks capture this object, so the thread must have ended before
  // either goes away. Returns at once if the thread was never started.
  wait();
  CoreProgress::set_max_callback(nullptr);
  CoreProgress::set_progress_callback(nullptr);
  CoreProgress::set_finished_callback(nullptr);
  Logger::set_log_callback(nullptr);
}

void SetupThread::on_backend_max_changed(int value) {
  emit max_changed(value);
}

void SetupThread::on_backend_progress_changed(int value, const std::string& description) {
  emit progress_changed(value, QString::fromStdString(description));
}

void SetupThread::on_backend_finished(const InstallationStatus& status) {
  // Tells run and report_unfinished_run that the end is known, so they do not add a second report
  // to it.
  end_reported_ = true;
  // The signal that stopped the run ends the installer as soon as the run
  // has reported (TerminationGuard), before the page could show anything:
  // the terminal it was started from is told why, and what became of the
  // disks.
  if (status.ending_signal) {
    std::cerr << "tevra-installer-qt: "
              << tevra_installer::translate(tevra_installer::termination_notice(status))
              << std::endl;
  }
  emit install_finished(status);
}

void SetupThread::on_backend_log_appended(const std::string& message) {
  emit log_appended(QString::fromStdString(message));
}

// Catches whatever the setup throws, because an exception leaving a thread's run function would
// terminate the whole program.
void SetupThread::run() {
  try {
    setup->setup();
    // A setup that returns normally may still not have called the finished callback; the page
    // would then wait for an end that never comes.
    if (!end_reported_)
      report_unfinished_run("The installation ended without reporting its result");
  } catch (const std::exception& error) {
    report_unfinished_run(std::string("Installation failed: ") + error.what(), &error);
  } catch (...) {
    report_unfinished_run("Installation failed: unknown error");
  }
}

void SetupThread::report_unfinished_run(const std::string& reason, const std::exception* error) {
  try {
    Logger::log(reason);
  } catch (...) {
    // The log file may be what failed; the page still learns of the end.
  }
  // An exception thrown after the end was reported is only logged; the result already sent stands.
  if (end_reported_)
    return;
  InstallationStatus status;
  // Only the std::exception branch of run passes an error, so the other cases end as failed
  // without a recorded reason.
  if (error)
    tevra_installer::record_failure(status, *error);
  // Takes the same path as an end reported by the backend, so the flag is set and install_finished
  // is emitted here too.
  on_backend_finished(status.fail());
}

InstallationManager::InstallationManager(InstallationProgressView* progress,
                                         InstallationLogView* log)
    : QObject(nullptr), progress(progress), log(log), setup(std::make_unique<SetupThread>()) {
  connect(setup.get(), &SetupThread::max_changed, progress->bar(), &QProgressBar::setMaximum);
  // With this as the context object, a signal emitted on the run's thread is queued to the thread
  // this object lives in. A lambda connected without a context would touch the widgets from the
  // emitting thread.
  connect(setup.get(), &SetupThread::progress_changed, this,
          [progress](int value, const QString& description) {
            progress->set_progress(value, description);
          });
  connect(setup.get(), &SetupThread::install_finished, this,
          &InstallationManager::on_backend_finished);
  connect(setup.get(), &SetupThread::log_appended, this,
          [log](const QString& message) { log->log(message); });
}

void InstallationManager::install() {
  // SetupThread creates the setup before it registers its callbacks, so a maximum set that early
  // reaches the bar only through this read.
  progress->bar()->setMaximum(CoreProgress::max());
  // Started before the thread, so that the time shown at the end covers the whole run.
  CoreProgress::start_timer();
  setup->start();
}

void InstallationManager::on_backend_finished(const InstallationStatus& status) {
  failed_ = status.error;
  // A failed run leaves the bar, and the step beside it, where it stopped.
  if (!status.error) {
    // Fills the bar whatever value was reported last, since the steps reported need not add up to
    // the maximum.
    progress->bar()->setValue(progress->bar()->maximum());
    progress->hide();
  }
  try {
    if (status.error) {
      log->log(text(failed_text));
      log->open_installation_info(failure_text(status));
    } else {
      const QString time = elapsed_time_text(CoreProgress::get_past_time());
      const bool oem = tevra_installer::SettingsManager::systeminfo->oem;
      log->open_installation_info(oem ? oem_result_text(status, time) : result_text(status, time));
    }
  } catch (const std::exception& error) {
    // The end must still reach the window, or Finish stays disabled.
    Logger::log(std::string("Installation result not shown: ") + error.what());
  }
  emit finished();
}

QString InstallationManager::oem_result_text(const InstallationStatus& status,
                                             const QString& time) const {
  QStringList lines;
  // on_backend_finished asks for this text only when status.error is not set, so the steps named
  // here failed without failing the run as a whole.
  if (!status.failed_steps.empty()) {
    lines << text(QT_TRANSLATE_NOOP("InstallationManager", "Setup completed."))
          << text_format(QT_TRANSLATE_NOOP("InstallationManager", "Failed to setup: {steps}"),
                         fmt::arg("steps", joined(status.failed_steps)))
          << text(QT_TRANSLATE_NOOP("InstallationManager", "See setup logs for more info."));
  } else {
    lines << text(QT_TRANSLATE_NOOP("InstallationManager", "Setup completed successfully."));
  }
  lines << text_format(QT_TRANSLATE_NOOP("InstallationManager", "Setup time - {time}"),
                       fmt::arg("time", time.toStdString()))
        << finish_hint_text(status);
  return lines.join('\n');
}

// Gives three parts, each starting on its own line: the success text, the time, as in
// "Installation time - 01:02:05", and the hint on what to do next.
QString InstallationManager::result_text(const InstallationStatus& status,
                                         const QString& time) const {
  // The layout of the lines is not translated, only the lines.
  return QString::fromStdString(fmt::format(
      "{result_text}\n{installation_time_text} - {installation_time}\n{hint_about_reboot}",
      fmt::arg("result_text", text(success_text).toStdString()),
      fmt::arg("installation_time_text", text(time_label).toStdString()),
      fmt::arg("installation_time", time.toStdString()),
      fmt::arg("hint_about_reboot", finish_hint_text(status).toStdString())));
}

}  // namespace tevra_installer_qt
