#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/ui/title_widget.h"
#include "cursesui/month_box.h"
#include "cursesui/popup.h"
#include "cursesui/textfield.h"

// The time of day on the settings page: the time field (TimeBox, titled as
// TitleTimeBox) opens the time pop-up (TimeForm), whose three DigitEdit
// fields hold hours, minutes and seconds. A time leaves the pop-up as a
// date-time on 1 January 1900 carrying the entered time of day.
namespace tevra_installer_console {

struct DigitEditOptions {
  // Exactly as many decimal digits as max_value has, zero-padded.
  std::string value;
  int max_value = 99;
  // Called, without arguments, when Space is typed in the field.
  std::function<void()> apply_callback;
};

// A number from 0 to max_value shown as a fixed count of digits. Up and Down
// change it with wrap-around, typed digits (of any script) enter it, and the
// field passes the focus on by itself once it is full. Shift+Tab and Left
// leave it backwards, Right forwards; every other key goes to the pop-up, so
// Tab, Enter and Escape reach the pop-up's own table. No text cursor.
class DigitEdit : public cursesui::Textfield {
 public:
  using Options = DigitEditOptions;

  DigitEdit(cursesui::Form& screen, cursesui::WidgetOptions options, Options digits = {});

  // Exactly the field's own bindings: none of the text field's or the base
  // widget's stays.
  void set_up_handlers() override;
  // Pads with zeros or cuts to the digit count, then clamps to max_value;
  // does not draw.
  void set_value(const std::string& text);
  void display();

  void h_increase_value(cursesui::Key = {});
  void h_reduce_value(cursesui::Key = {});
  void h_addch(cursesui::Key key);

  // The digit count N of max_value.
  int digits() const { return digits_; }

  int max_value = 99;
  std::function<void()> apply_callback;

 protected:
  void create() override;

 private:
  int number() const;

  int digits_;
};

// A pop-up without buttons that edits a time of day. Space or Enter applies
// the time (value_changed_callback gets it, then the pop-up closes); Tab,
// Escape and ALT_ESC close it without applying; Shift+Tab, Left and Right
// move between the fields.
//   auto popup = cursesui::make_action_popup<TimeForm>(start, on_time, options);
//   popup->edit();
class TimeForm : public cursesui::ActionPopup {
 public:
  // The moment the module was loaded: the preset of a pop-up made without one.
  static const cursesui::DateValue module_load_time;

  explicit TimeForm(cursesui::DateValue value = module_load_time,
                    std::function<void(cursesui::DateValue)> value_changed_callback = {},
                    cursesui::FormOptions options = {});

  void create_control_buttons() override {}
  void create() override;
  void set_up_handlers() override;

  // Ends the editing, takes the three fields' time and reports it.
  void time_apply(cursesui::Key = {});
  // Ends the editing of the fields and the pop-up; value stays.
  void setup_exit_from_widget(cursesui::Key = {});

  cursesui::DateValue value;
  std::function<void(cursesui::DateValue)> value_changed_callback;
  DigitEdit* hours = nullptr;
  DigitEdit* minutes = nullptr;
  DigitEdit* seconds = nullptr;
};

struct TimeBoxOptions {
  std::optional<cursesui::DateValue> value;
  std::function<void(cursesui::DateValue)> time_changed_callback;
};

// A one-line field that shows a time of day as "%H:%M" (or the translated
// "-unset-") and cannot be typed into: Space and Enter open the time pop-up
// (13 lines, 35 columns) on the field's time. The base widget's keys move on.
class TimeBox : public cursesui::Textfield {
 public:
  using value_type = std::optional<cursesui::DateValue>;
  using Options = TimeBoxOptions;

  TimeBox(cursesui::Form& screen, cursesui::WidgetOptions options, Options box = {});

  std::string display_value(const value_type& value) const;
  void update(bool clear = true) override;
  // The base widget's key loop: no text editing.
  void edit() override;
  void set_up_handlers() override;
  void h_change_value(cursesui::Key = {});
  // The pop-up's callback: stores the time and hands it on.
  void time_changed(cursesui::DateValue value);

  // Shadows the text field's text, which only ever holds what is shown.
  value_type value;
  std::function<void(cursesui::DateValue)> time_changed_callback;
};

// The titled time field. It starts at now when show_time_now is true and
// unset otherwise; a value the caller gave is dropped.
class TitleTimeBox : public TitleWidget<TimeBox> {
 public:
  TitleTimeBox(cursesui::Form& form, cursesui::WidgetOptions options, Options title = {},
               bool show_time_now = false);
};

}  // namespace tevra_installer_console
