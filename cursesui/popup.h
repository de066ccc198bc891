#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cursesui/button.h"
#include "cursesui/form.h"

// Popups: framed forms drawn over the screen. A popup built without its own
// geometry takes the class defaults of its family, which a page may change
// while it is shown: Popup's for plain popups, ActionPopup's for popups with
// buttons (ActionPopup, ConfirmCancelPopup and what derives from them, and
// notify_confirm). The defaults are read when a popup is built.
namespace cursesui {

class Popup : public Form {
 public:
  explicit Popup(FormOptions options = {});

  static inline int DEFAULT_LINES = 12;
  static inline int DEFAULT_COLUMNS = 60;
  static inline int SHOW_ATX = 10;
  static inline int SHOW_ATY = 2;

 protected:
  Geometry default_geometry() const override;
};

// The OK and Cancel buttons of a form, on its second line from the bottom:
// OK runs on_ok() and ends the editing, Cancel runs on_cancel() and ends
// it. Escape cancels a popup, and moves the focus to Cancel on a full-screen
// form (find_cancel_button).
class ControlButtons {
 public:
  virtual ~ControlButtons() = default;
  virtual void on_ok() {}
  virtual void on_cancel() {}

  // The answer of the buttons: true after OK.
  bool value = false;
  ButtonPress* ok_button = nullptr;
  ButtonPress* cancel_button = nullptr;

 protected:
  void add_control_buttons(Form& form);
  void find_cancel_button(Form& form);
  // What Cancel does.
  void cancel(Form& form);
};

// A full-screen form with OK and Cancel buttons.
//   build(): set_up_handlers(), create(), create_control_buttons()
class ActionFormV2 : public FormBaseNew, public ControlButtons {
 public:
  explicit ActionFormV2(FormOptions options = {});

  void build() override;
  virtual void create_control_buttons() { add_control_buttons(*this); }
  void set_up_exit_condition_handlers() override;

  // Button labels of every action form and popup, translated by the front
  // end at start.
  static inline std::string OK_BUTTON_TEXT = "OK";
  static inline std::string CANCEL_BUTTON_TEXT = "Cancel";
};

// A popup with OK and Cancel buttons, as ActionFormV2; Escape cancels it.
class ActionPopup : public Popup, public ControlButtons {
 public:
  explicit ActionPopup(FormOptions options = {});

  void build() override;
  virtual void create_control_buttons() { add_control_buttons(*this); }
  void set_up_exit_condition_handlers() override;

  static inline int DEFAULT_LINES = 12;
  static inline int DEFAULT_COLUMNS = 60;
  static inline int SHOW_ATX = 10;
  static inline int SHOW_ATY = 2;

 protected:
  Geometry default_geometry() const override;
};

class ConfirmCancelPopup : public ActionPopup {
 public:
  using ActionPopup::ActionPopup;
};

// Constructs and builds a popup with buttons.
template <typename P, typename... Args>
std::unique_ptr<P> make_action_popup(Args&&... args) {
  auto popup = std::make_unique<P>(std::forward<Args>(args)...);
  popup->build();
  return popup;
}

// The message as wrapped: tabs to blanks, no carriage returns.
std::string _prepare_message(const std::string& text);
// Display lines of at most `width` columns; "\n" starts a new line.
std::vector<std::string> _wrap_message_lines(const std::string& message, int width);

// A modal message with an OK button, in ActionPopup's geometry; returns when
// it is closed. Replaceable (notify_confirm_hook) so tests can record it.
void notify_confirm(const std::string& message, const std::string& title = "Message",
                    bool editable = false);
inline std::function<void(const std::string&, const std::string&)> notify_confirm_hook;

// A full-screen viewer of a text; returns when left (Escape, Enter or Tab).
void view_help(const std::string& text, const std::optional<std::string>& title,
               bool autowrap = true);

}  // namespace cursesui
