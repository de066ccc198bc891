#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/ui/base_main_form.h"
#include "core/settings/progress_manager.h"
#include "core/setup/common/setup.h"
#include "cursesui/box.h"
#include "cursesui/fixed_text.h"
#include "cursesui/pager.h"
#include "cursesui/slider.h"

namespace tevra_installer_console {

// A framed, titled pager for the outcome.
class InfoBox : public cursesui::BoxTitle<cursesui::Pager> {
 public:
  using cursesui::BoxTitle<cursesui::Pager>::BoxTitle;
  void set_values(std::vector<std::string> values) { entry_widget->values = std::move(values); }
};

// The last page: entering it runs the installation in the UI thread, with
// the step description and a percentage bar repainted at every report. At
// the end the outcome shows in a box (after success the time taken and a
// reboot hint, after a failure the whole log and the error in the
// installer's language; the log's English line of the failure is left to the
// log where that language is another) with the only button, Finish, which
// reboots. The setup is made, and the progress and log
// callbacks installed, when the page is built. A terminal resized while the
// setup runs gets the page drawn again at its new size.
class InstallationForm : public BaseMainForm {
 public:
  explicit InstallationForm(BaseMainFormOptions page = {}, cursesui::FormOptions options = {});
  // Takes its callbacks back from the core: a report after the page is gone
  // must not reach it.
  ~InstallationForm() override;

  void create_widgets() override;
  void when_next_pressed();
  void on_backend_max_changed(int value);
  void on_backend_progress_changed(int value, const std::string& description);
  void on_backend_finished(tevra_installer::InstallationStatus& error);
  void on_backend_log_appended(const std::string& message);
  // Runs the setup; whatever it throws ends the run as a failed one. A
  // signal that stopped it ends the main loop, the program to end by it.
  void run();
  // Runs the installation instead of putting the popup geometry in force,
  // then drops the keys typed meanwhile.
  void pre_edit_loop() override;
  // The description and the outcome box take the size the page has.
  void resize() override;

  // "HH:MM:SS" of a duration; the hours wrap at 24.
  static std::string format_elapsed(std::chrono::steady_clock::duration elapsed);

  std::unique_ptr<tevra_installer::Setup> setup;
  cursesui::SliderPercent* progress = nullptr;
  cursesui::FixedText* progress_desc = nullptr;
  InfoBox* infobox = nullptr;
  // Every line logged while the page is up; changed under the screen's lock,
  // since threads of the setup log too.
  std::vector<std::string> log;

 private:
  void run_setup();

  bool finished_ = false;
  bool showing_log_ = false;
  // What the program says as it ends on the signal that stopped the run.
  std::string ending_notice_;
};

}  // namespace tevra_installer_console
