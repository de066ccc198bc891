#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cursesui/form.h"
#include "cursesui/minimum_size_screen.h"
#include "cursesui/theme.h"

// The managed application: forms registered by id, shown one after the other.
//   class Installer : public Application { void onStart() override { addForm<Page>("MAIN"); } };
//   Installer app; app.run();
// run() starts the terminal (unless a screen, such as the headless one, is
// already active), calls onStart(), then edits the form named by the last
// setNextForm (STARTING_FORM first) until the next form is none. A form whose
// editing ends without a new next form is shown again. The terminal is given
// back on every way out of run(), an exception included. With a
// minimum_size, the forms are shown only on a terminal at least that large
// (minimum_size_screen.h).
namespace cursesui {

class Application {
 public:
  Application() = default;
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void run();
  virtual void onStart() {}
  virtual void onCleanExit() {}

  // Constructs the form at once, with parentApp set before its create() runs.
  template <typename F, typename... Args>
  F& addForm(const std::string& id, Args&&... args) {
    auto form = std::make_unique<F>(std::forward<Args>(args)...);
    F& ref = *form;
    form->parentApp = this;
    form->build();
    forms_[id] = std::move(form);
    return ref;
  }
  Form& getForm(const std::string& id);
  bool hasForm(const std::string& id) const { return forms_.count(id) != 0; }

  // The form edited after the current one; none ends the main loop.
  void setNextForm(std::optional<std::string> id);
  const std::optional<std::string>& next_form() const { return next_form_; }
  // Ends the current form's editing at once, nested popups and widgets
  // included: every edit loop returns as soon as the running handler does.
  void switchFormNow();
  // Back to the form shown before the current one.
  void switchFormPrevious();
  // The form being shown, if any.
  Form* current_form() { return current_; }

  template <typename T>
  void setTheme() {
    ThemeManager::install<T>();
  }

  // Leaves screen mode for a program run on the terminal, and comes back.
  void suspend();
  void resume();

  std::string STARTING_FORM = "MAIN";
  // Set before run().
  std::optional<MinimumSizeScreen::Size> minimum_size;

 private:
  void main_loop();

  std::map<std::string, std::unique_ptr<Form>> forms_;
  std::optional<std::string> next_form_;
  std::vector<std::string> history_;
  Form* current_ = nullptr;
};

}  // namespace cursesui
