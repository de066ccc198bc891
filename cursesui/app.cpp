/*
 * Shows forms one after another, following a next-form id that handlers may change during editing.
 * The loop records the forms shown in a history used for going back. A switch request ends the
 * current editing and is lowered before the next form starts.
 */
#include "cursesui/app.h"

#include <stdexcept>

#include "cursesui/curses_screen.h"

namespace cursesui {

Application::~Application() = default;

Form& Application::getForm(const std::string& id) {
  auto it = forms_.find(id);
  if (it == forms_.end())
    throw std::out_of_range("no form registered as \"" + id + "\"");
  return *it->second;
}

void Application::setNextForm(std::optional<std::string> id) {
  next_form_ = std::move(id);
}

void Application::switchFormNow() {
  request_form_switch(true);
  if (current_)
    current_->editing = false;
}

void Application::switchFormPrevious() {
  // The current form is the last entry of the history.
  if (history_.size() >= 2) {
    history_.pop_back();
    setNextForm(history_.back());
    // The main loop pushes this id again: from A, B, C the history shrinks to A, then becomes A,
    // B.
    history_.pop_back();
  }
  switchFormNow();
}

void Application::suspend() {
  Screen::active().suspend();
}

void Application::resume() {
  Screen::active().resume();
  if (current_)
    current_->display();
}

void Application::run() {
  // Destroyed in reverse order, so each installation ends before the screen it refers to.
  std::unique_ptr<CursesScreen> terminal;
  std::optional<ScreenInstallation> installation;
  if (!Screen::is_active()) {
    terminal = std::make_unique<CursesScreen>();
    installation.emplace(*terminal);
  }
  std::optional<MinimumSizeScreen> guard;
  std::optional<ScreenInstallation> guard_installation;
  if (minimum_size) {
    guard.emplace(Screen::active(), *minimum_size);
    guard_installation.emplace(*guard);
  }
  onStart();
  next_form_ = STARTING_FORM;
  main_loop();
  onCleanExit();
}

void Application::main_loop() {
  while (next_form_) {
    Form& form = getForm(*next_form_);
    if (history_.empty() || history_.back() != *next_form_)
      history_.push_back(*next_form_);
    // A request still raised would end the next form's editing at once.
    request_form_switch(false);
    current_ = &form;
    form.edit();
    current_ = nullptr;
  }
  request_form_switch(false);
}

}  // namespace cursesui
