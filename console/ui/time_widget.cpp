#include "console/ui/time_widget.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/translator.h"
#include "core/tui/overrides_fixes_methods.h"
#include "cursesui/fixed_text.h"

namespace tevra_installer_console {

using cursesui::DateValue;
using cursesui::Key;
namespace chrono = std::chrono;

namespace {

int digit_count(int value) {
  return static_cast<int>(std::to_string(std::max(value, 0)).size());
}

std::string two_digits(long value) {
  return fmt::format("{:02}", value);
}

}  // namespace

// --- DigitEdit ---------------------------------------------------------------

DigitEdit::DigitEdit(cursesui::Form& screen, cursesui::WidgetOptions options, Options digits)
    : Textfield(screen, std::move(options), {std::move(digits.value)}),
      max_value(digits.max_value),
      apply_callback(std::move(digits.apply_callback)),
      digits_(digit_count(digits.max_value)) {
  max_height = 1;
  max_width = digits_;
  show_cursor = false;
}

void DigitEdit::create() {
  maximum_string_length = digits_;
}

void DigitEdit::set_up_handlers() {
  handlers.clear();
  complex_handlers.clear();
  handlers[cursesui::keys::BackTab] = [this](Key k) { h_exit_up(k); };
  handlers[cursesui::keys::Down] = [this](Key k) { h_reduce_value(k); };
  handlers[cursesui::keys::Up] = [this](Key k) { h_increase_value(k); };
  handlers[cursesui::keys::Left] = [this](Key k) { h_exit_left(k); };
  handlers[cursesui::keys::Right] = [this](Key k) { h_exit_right(k); };
  handlers[cursesui::keys::Mouse] = [this](Key k) { h_exit_mouse(k); };
  complex_handlers.emplace_back([this](Key k) { return t_input_isprint(k); },
                                [this](Key k) { h_addch(k); });
}

int DigitEdit::number() const {
  int n = 0;
  for (char c : Textfield::value)
    if (c >= '0' && c <= '9')
      n = n * 10 + (c - '0');
  return n;
}

void DigitEdit::set_value(const std::string& text) {
  std::string digits = text;
  if (static_cast<int>(digits.size()) < digits_)
    digits.insert(0, static_cast<size_t>(digits_) - digits.size(), '0');
  else
    digits.resize(static_cast<size_t>(digits_));
  Textfield::value = digits;
  if (number() > max_value)
    Textfield::value = std::to_string(max_value);
}

void DigitEdit::h_increase_value(Key) {
  const int n = number();
  set_value(n < max_value ? std::to_string(n + 1) : "0");
}

void DigitEdit::h_reduce_value(Key) {
  const int n = number();
  set_value(std::to_string(n > 0 ? n - 1 : max_value));
}

void DigitEdit::h_addch(Key key) {
  if (!editable)
    return;
  if (key == cursesui::keys::Space && apply_callback)
    apply_callback();
  const int32_t digit = u_charDigitValue(static_cast<UChar32>(key.code));
  if (digit < 0 || digit > 9)
    return;
  const std::string current = std::to_string(number());
  const std::string d = std::to_string(digit);
  if (static_cast<int>(current.size()) < digits_)
    set_value(current + d);
  else
    set_value(d);
  if (static_cast<int>(std::to_string(number()).size()) >= digits_)
    h_exit_right();
}

void DigitEdit::display() {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  if (hidden)
    clear();
  else
    update();
  cursesui::Screen::active().refresh();
}

// --- TimeForm ----------------------------------------------------------------

const DateValue TimeForm::module_load_time = cursesui::date_or_datetime(true);

TimeForm::TimeForm(DateValue start, std::function<void(DateValue)> callback,
                   cursesui::FormOptions options)
    : ActionPopup([&] {
        options.cycle_widgets = true;
        return std::move(options);
      }()),
      value(start),
      value_changed_callback(std::move(callback)) {}

void TimeForm::create() {
  const auto [height, width] = useable_space();
  // A pop-up too small for its fields gets them at its edge, never before it.
  const int x = std::max((width - 8) / 2, 0);
  const int y = std::max((height - 3) / 2, 0);
  const chrono::hh_mm_ss<chrono::seconds> time(value - chrono::floor<chrono::days>(value));
  const auto apply = [this] { time_apply(); };
  hours = &add<DigitEdit>(
      {.rely = y, .relx = x},
      {.value = two_digits(time.hours().count()), .max_value = 23, .apply_callback = apply});
  add<cursesui::FixedText>({.rely = y, .relx = x + 2, .use_max_space = true, .editable = false},
                           ":");
  minutes = &add<DigitEdit>(
      {.rely = y, .relx = x + 3},
      {.value = two_digits(time.minutes().count()), .max_value = 59, .apply_callback = apply});
  add<cursesui::FixedText>({.rely = y, .relx = x + 5, .use_max_space = true, .editable = false},
                           ":");
  seconds = &add<DigitEdit>(
      {.rely = y, .relx = x + 6},
      {.value = two_digits(time.seconds().count()), .max_value = 59, .apply_callback = apply});
  add<cursesui::FixedText>({.rely = -3, .relx = 2, .use_max_space = true, .editable = false},
                           fmt::format("↑, ↓ - {}", tevra_installer::translate("Change value")));
  add<cursesui::FixedText>({.rely = -2, .relx = 2, .use_max_space = true, .editable = false},
                           fmt::format("<{}> - {}", tevra_installer::translate("numbers"),
                                       tevra_installer::translate("Enter value")));
}

void TimeForm::set_up_handlers() {
  ActionPopup::set_up_handlers();
  handlers[cursesui::keys::Space] = [this](Key k) { time_apply(k); };
  handlers[cursesui::keys::Enter] = [this](Key k) { time_apply(k); };
  for (Key key : {cursesui::keys::Tab, cursesui::keys::Escape, tevra_installer::AsciiCode::ALT_ESC})
    handlers[key] = [this](Key k) { setup_exit_from_widget(k); };
}

void TimeForm::setup_exit_from_widget(Key) {
  for (DigitEdit* field : {hours, minutes, seconds})
    if (field)
      field->editing = false;
  editing = false;
}

void TimeForm::time_apply(Key) {
  setup_exit_from_widget();
  const auto field = [](const DigitEdit* edit) { return std::stoi(edit->Textfield::value); };
  value = DateValue(chrono::local_days(chrono::year(1900) / chrono::January / 1)) +
          chrono::hours(field(hours)) + chrono::minutes(field(minutes)) +
          chrono::seconds(field(seconds));
  if (value_changed_callback)
    value_changed_callback(value);
}

// --- TimeBox -----------------------------------------------------------------

TimeBox::TimeBox(cursesui::Form& screen, cursesui::WidgetOptions options, Options box)
    : Textfield(screen, std::move(options)),
      value(box.value),
      time_changed_callback(std::move(box.time_changed_callback)) {
  show_cursor = false;
}

std::string TimeBox::display_value(const value_type& shown) const {
  if (!shown)
    return tevra_installer::translate("-unset-");
  const chrono::hh_mm_ss<chrono::seconds> time(*shown - chrono::floor<chrono::days>(*shown));
  return two_digits(time.hours().count()) + ":" + two_digits(time.minutes().count());
}

void TimeBox::update(bool clear_first) {
  Textfield::value = display_value(value);
  Textfield::update(clear_first);
}

void TimeBox::edit() {
  Widget::edit();
}

void TimeBox::set_up_handlers() {
  Widget::set_up_handlers();
  handlers[cursesui::keys::Space] = [this](Key k) { h_change_value(k); };
  handlers[cursesui::keys::Enter] = [this](Key k) { h_change_value(k); };
}

// An unset field opens at now: the pop-up needs a time of day to start from.
void TimeBox::h_change_value(Key) {
  auto popup = cursesui::make_action_popup<TimeForm>(
      value.value_or(cursesui::date_or_datetime(true)),
      [this](DateValue applied) { time_changed(applied); },
      cursesui::FormOptions{.name = name, .lines = 13, .columns = 35});
  popup->edit();
}

void TimeBox::time_changed(DateValue applied) {
  value = applied;
  if (time_changed_callback)
    time_changed_callback(applied);
}

// --- TitleTimeBox --------------------------------------------------------------

namespace {

TitleWidget<TimeBox>::Options start_at_now(TitleWidget<TimeBox>::Options title,
                                           bool show_time_now) {
  title.value.emplace(show_time_now ? TimeBox::value_type(cursesui::date_or_datetime(true))
                                    : TimeBox::value_type());
  return title;
}

}  // namespace

TitleTimeBox::TitleTimeBox(cursesui::Form& form, cursesui::WidgetOptions options, Options title,
                           bool show_time_now)
    : TitleWidget<TimeBox>(form, std::move(options),
                           start_at_now(std::move(title), show_time_now)) {}

}  // namespace tevra_installer_console
