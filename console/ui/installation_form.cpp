#include "console/ui/installation_form.h"

#include <chrono>
#include <exception>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "console/console_installer.h"
#include "core/logs/logger.h"
#include "core/setup/setup_creator.h"
#include "core/termination.h"
#include "core/translator.h"
#include "core/utils.h"
#include "cursesui/resize_watch.h"
#include "cursesui/screen.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::Logger;
using tevra_installer::ProgressManager;
using tevra_installer::translate;

namespace {

BaseMainFormOptions installation_page(BaseMainFormOptions page) {
  page.sub_title = translate("Installation");
  return page;
}

// How the log begins the line that tells, in English, that the run failed
// (Setup::run_and_report, and run_setup below).
constexpr std::string_view kFailedLine = "Installation failed: ";
constexpr const char* kCompletedWithError = "Installation completed with error.";

// The log's English lines that tell how a failed run ended: that it failed
// and why, and the signal that stopped it. The summary under them says the
// same in the installer's language; in any other language than the log's
// they are left to the log.
void leave_ending_to_the_log(std::vector<std::string>& log,
                             const tevra_installer::InstallationStatus& status) {
  if (translate(kCompletedWithError) == kCompletedWithError)
    return;
  const std::string notice =
      status.ending_signal ? tevra_installer::filled(tevra_installer::termination_notice(status))
                           : std::string();
  std::erase_if(log, [&](const std::string& line) {
    return line.starts_with(kFailedLine) || (!notice.empty() && line == notice);
  });
}

}  // namespace

InstallationForm::InstallationForm(BaseMainFormOptions page, cursesui::FormOptions options)
    : BaseMainForm(installation_page(std::move(page)), std::move(options)),
      setup(tevra_installer::SetupCreator::create()) {}

InstallationForm::~InstallationForm() {
  ProgressManager::set_max_callback({});
  ProgressManager::set_progress_callback({});
  ProgressManager::set_finished_callback({});
  Logger::set_log_callback({});
}

void InstallationForm::create_widgets() {
  const int height = useable_space().first;
  ProgressManager::set_max_callback([this](int value) { on_backend_max_changed(value); });
  ProgressManager::set_progress_callback([this](int value, const std::string& description) {
    on_backend_progress_changed(value, description);
  });
  ProgressManager::set_finished_callback(
      [this](tevra_installer::InstallationStatus& status) { on_backend_finished(status); });
  Logger::set_log_callback(
      [this](const std::string& message) { on_backend_log_appended(message); });

  // As wide as the page: the line later holds step names and the outcome,
  // all longer than its first text.
  progress_desc = &add<cursesui::FixedText>({.width = columns_left(nextrelx), .editable = false},
                                            translate("Progress description..."));
  progress = &add<cursesui::SliderPercent>(
      {.editable = false},
      cursesui::SliderOptions{.out_of = static_cast<double>(ProgressManager::max()),
                              .accuracy = 0});
  nextrely += 1;
  infobox =
      &add<InfoBox>({.name = translate("Installation info"), .height = height - 8, .hidden = true},
                    cursesui::PagerOptions{.autowrap = true});
  set_control_button_name(*next_button, translate("Finish"));
  next_button->when_pressed_function = [this] { when_next_pressed(); };
  next_button->hidden = true;
  back_button->hidden = true;
  help_label->hidden = true;
}

// The restart comes once the pages are gone; where none comes (the test
// environment) the program has ended all the same.
void InstallationForm::when_next_pressed() {
  console_app().exit(&tevra_installer::Utils::reboot);
}

// The page changes under the screen's lock: the resize watch of the run
// draws it from a thread of its own.
void InstallationForm::on_backend_max_changed(int value) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  progress->out_of = value;
  display();
}

void InstallationForm::on_backend_progress_changed(int value, const std::string& description) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  progress->set_value(value);
  progress_desc->value = description;
  display();
}

void InstallationForm::on_backend_finished(tevra_installer::InstallationStatus& error) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  finished_ = true;
  if (error.ending_signal)
    ending_notice_ = translate(tevra_installer::termination_notice(error));
  if (auto* app = dynamic_cast<ConsoleInstaller*>(parentApp))
    app->installation_failed = static_cast<bool>(error);
  if (error) {
    // The bar stays where the run stopped; the box ends with the failed step
    // and why, below the log that holds the command and its output.
    progress_desc->value = translate(kCompletedWithError);
    leave_ending_to_the_log(log, error);
    log.emplace_back();
    for (auto& line : tevra_installer::failure_summary(error))
      log.push_back(std::move(line));
    log.push_back(tevra_installer::finish_hint(error));
    infobox->set_values(log);
    showing_log_ = true;
    infobox->entry_widget->h_show_end();
  } else {
    progress->set_value(progress->out_of);
    const std::string result = translate("Installation completed successfully.");
    const std::string elapsed =
        format_elapsed(ProgressManager::get_past_time().value_or(std::chrono::seconds(0)));
    const std::string text = fmt::format(
        "{result_text}\n{installation_time_text} - {installation_time}\n{hint_about_reboot}",
        fmt::arg("result_text", result),
        fmt::arg("installation_time_text", translate("Installation time")),
        fmt::arg("installation_time", elapsed),
        fmt::arg("hint_about_reboot", tevra_installer::finish_hint(error)));
    progress_desc->value = result;
    infobox->set_values(cursesui::split_at_newlines(text));
  }
  infobox->hidden = false;
  next_button->hidden = false;
  // Finish is what is left to do: Enter presses it.
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (widgets[i].get() == next_button) {
      editw = i;
      preserve_selected_widget = true;
    }
  }
  display();
}

// Threads of the setup log too (the decompressor's runner, say), while the
// UI thread logs the lines of its own command: the log, part of what the
// page shows, changes under the screen's lock.
void InstallationForm::on_backend_log_appended(const std::string& message) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  log.push_back(message);
  // The failure box shows the page's log itself, later lines included.
  if (showing_log_)
    infobox->set_values(log);
}

void InstallationForm::run() {
  // Outermost, this guard keeps the setup's own from ending the program by a
  // signal while the screen is up; the program ends by it once the screen is
  // gone and it has said why (ConsoleInstaller::end_by_signal).
  tevra_installer::TerminationGuard termination;
  {
    // The setup runs in this thread, which reads no key until it ends.
    cursesui::ResizeWatch watch;
    run_setup();
  }
  auto* app = dynamic_cast<ConsoleInstaller*>(parentApp);
  if (!app)
    return;
  if (const int signal_number = tevra_installer::TerminationGuard::take_signal()) {
    app->ending_signal = signal_number;
    app->ending_notice = ending_notice_;
    app->exit();
  }
}

void InstallationForm::run_setup() {
  ProgressManager::start_timer();
  std::string failure;
  tevra_installer::InstallationStatus status;
  try {
    setup->setup();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
    tevra_installer::record_failure(status, e);
  } catch (...) {
    failure = "unknown error";
  }
  Logger::log(std::string(kFailedLine) + failure);
  if (finished_)
    return;
  status.fail();
  on_backend_finished(status);
}

// Keys typed while the installation ran were meant for nothing on the
// result page: two Enters there would press Finish and reboot.
void InstallationForm::pre_edit_loop() {
  run();
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  cursesui::Screen::active().flush_input();
}

void InstallationForm::resize() {
  BaseMainForm::resize();
  progress_desc->width = columns_left(progress_desc->relx);
  infobox->height = std::max(lines - 8, 1);
  infobox->resize();
}

std::string InstallationForm::format_elapsed(std::chrono::steady_clock::duration elapsed) {
  const long long seconds = std::chrono::floor<std::chrono::seconds>(elapsed).count();
  const long long day = seconds % 86400;
  return fmt::format("{:02}:{:02}:{:02}", day / 3600, day % 3600 / 60, day % 60);
}

}  // namespace tevra_installer_console
