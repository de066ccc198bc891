#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include "core/settings/progress_manager.h"
#include "core/setup/common/setup.h"

class QProgressBar;

Q_DECLARE_METATYPE(tevra_installer::InstallationStatus)

namespace tevra_installer_qt {

// What the installation run needs of the installation page's progress
// display: its bar, a step shown with its value, and taking it off the page.
class InstallationProgressView {
 public:
  virtual ~InstallationProgressView() = default;
  virtual QProgressBar* bar() const = 0;
  virtual void set_progress(int value, const QString& description) = 0;
  virtual void hide() = 0;
};

// What the installation run needs of the installation page's log and result
// views (the main window's LogManager).
class InstallationLogView {
 public:
  virtual ~InstallationLogView() = default;
  // One more line at the end of the log view.
  virtual void log(const QString& text) = 0;
  virtual void open_installation_log() = 0;
  // Appends the text to the result view and shows it.
  virtual void open_installation_info(const QString& text) = 0;
};

// Runs the installation setup on its own thread and turns the core's
// progress, finish and log callbacks into signals. The callbacks are installed
// at construction, so from then on every line the core logs, on any thread,
// is emitted as log_appended. The setup is chosen at construction too. A run
// stopped by a signal is told on standard error as it ends, the installer
// ending by the signal right afterwards.
class SetupThread : public QThread {
  Q_OBJECT

 public:
  SetupThread();
  // Waits for a running setup, then takes the callbacks back.
  ~SetupThread() override;

  void on_backend_max_changed(int value);
  void on_backend_progress_changed(int value, const std::string& description);
  void on_backend_finished(const tevra_installer::InstallationStatus& status);
  void on_backend_log_appended(const std::string& message);

  const std::unique_ptr<tevra_installer::Setup> setup;

 signals:
  void max_changed(int value);
  void progress_changed(int value, const QString& description);
  void install_finished(const tevra_installer::InstallationStatus& status);
  void log_appended(const QString& message);

 protected:
  // A setup reports its failures as a failed status; whatever leaves it
  // all the same is logged and reported so, and a setup that returns without
  // reporting its end is reported as failed, so the page never waits forever.
  void run() override;

 private:
  void report_unfinished_run(const std::string& reason, const std::exception* error = nullptr);

  std::atomic<bool> end_reported_ = false;
};

// The installation run of the installation page: starts the setup thread,
// carries its reports to the page and shows the result with the elapsed time,
// or the log after a failure.
//   InstallationManager manager(progress_view, log_view);  // lines flow from here on
//   manager.install();  // once every page has written its setting
class InstallationManager : public QObject {
  Q_OBJECT

 public:
  // Both views belong to the main window and outlive this object.
  InstallationManager(InstallationProgressView* progress, InstallationLogView* log);

  void install();
  void on_backend_finished(const tevra_installer::InstallationStatus& status);
  // The run has ended with an error.
  bool failed() const { return failed_; }

  InstallationProgressView* const progress;
  InstallationLogView* const log;
  const std::unique_ptr<SetupThread> setup;

 signals:
  // The run has ended and its result (or the log) is on the page.
  void finished();

 private:
  QString oem_result_text(const tevra_installer::InstallationStatus& status,
                          const QString& time) const;
  QString result_text(const tevra_installer::InstallationStatus& status, const QString& time) const;

  bool failed_ = false;
};

// The elapsed time as hours, minutes and seconds ("01:02:05"), fractions
// dropped; hours go on past 24. No measured time gives "00:00:00".
QString elapsed_time_text(std::optional<std::chrono::steady_clock::duration> elapsed);

}  // namespace tevra_installer_qt
