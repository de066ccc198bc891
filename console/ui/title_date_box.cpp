#include "console/ui/title_date_box.h"

#include <langinfo.h>

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "cursesui/form.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using cursesui::DateValue;
using cursesui::Key;
namespace chrono = std::chrono;

namespace {

chrono::year_month_day date_of(DateValue value) {
  return chrono::year_month_day(chrono::floor<chrono::days>(value));
}

// The first `width` code points of `text`, centred in `width` cells; of an
// odd margin the extra blank goes left when the width is odd, right when it
// is even.
std::string centred(const std::string& text, int width) {
  const std::u32string cps = tevra_installer::decode_utf8(text);
  const std::string cut =
      tevra_installer::encode_utf8(cps.substr(0, static_cast<size_t>(std::max(width, 0))));
  const int margin = width - cursesui::text_length(cut);
  if (margin <= 0)
    return cut;
  const int left = margin / 2 + (margin & width & 1);
  return std::string(static_cast<size_t>(left), ' ') + cut +
         std::string(static_cast<size_t>(margin - left), ' ');
}

// The locale data of the installer's language; none when the locale data
// does not know the language, and then the process's time locale and the
// catalogue name the days and months.
std::optional<icu::DateFormatSymbols> installer_language_symbols() {
  if (!tevra_installer::SettingsManager::installer_locale)
    return std::nullopt;
  const std::string& name = tevra_installer::SettingsManager::installer_locale->selected;
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale::createCanonical(name.c_str()), status);
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING)
    return std::nullopt;
  return symbols;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The abbreviated name of a week day (0 Monday .. 6 Sunday) in the
// installer's language.
std::string weekday_abbreviation(int weekday) {
  if (const auto symbols = installer_language_symbols()) {
    int32_t count = 0;
    const icu::UnicodeString* names = symbols->getWeekdays(count, icu::DateFormatSymbols::FORMAT,
                                                           icu::DateFormatSymbols::ABBREVIATED);
    // ICU counts from Sunday, 1, after an empty entry.
    const int32_t index = (weekday + 1) % 7 + 1;
    if (index < count)
      return utf8(names[index]);
  }
  static constexpr std::array<nl_item, 7> kItems = {ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5,
                                                    ABDAY_6, ABDAY_7, ABDAY_1};
  return nl_langinfo(kItems[static_cast<size_t>(weekday % 7)]);
}

// A month's name as a date names it, in the installer's language: in
// Russian the genitive, "14 декабря".
std::string month_in_date(int month) {
  if (const auto symbols = installer_language_symbols()) {
    int32_t count = 0;
    const icu::UnicodeString* names =
        symbols->getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    if (month >= 1 && month <= count)
      return utf8(names[month - 1]);
  }
  return MonthBoxCallback::mouth_to_str(month);
}

// The weeks of a month, each seven day numbers from the first week day on,
// 0 for a day of a neighbouring month; none when a day of the table lies
// outside the years 1 to 9999 that dates are kept within.
std::optional<std::vector<std::array<unsigned, 7>>> month_weeks(chrono::year_month month,
                                                                int first_weekday) {
  const chrono::local_days first{month / 1};
  const chrono::local_days last{
      chrono::year_month_day_last(month.year(), chrono::month_day_last(month.month()))};
  const int lead =
      (static_cast<int>(chrono::weekday(first).iso_encoding()) - 1 - first_weekday + 14) % 7;
  const int days = static_cast<int>((last - first).count()) + 1;
  const int cells = (lead + days + 6) / 7 * 7;
  const chrono::local_days table_first = first - chrono::days(lead);
  const chrono::local_days table_last = table_first + chrono::days(cells - 1);
  if (table_first < chrono::local_days(chrono::year(1) / 1 / 1) ||
      table_last > chrono::local_days(chrono::year(9999) / 12 / 31))
    return std::nullopt;
  std::vector<std::array<unsigned, 7>> weeks(static_cast<size_t>(cells / 7));
  for (int day = 1; day <= days; ++day) {
    const int cell = lead + day - 1;
    weeks[static_cast<size_t>(cell / 7)][static_cast<size_t>(cell % 7)] =
        static_cast<unsigned>(day);
  }
  return weeks;
}

class CalendarPopup : public cursesui::Popup {
 public:
  CalendarPopup(cursesui::FormOptions options, cursesui::MonthBox::Options box,
                MonthBoxCallback::Callback callback)
      : Popup(std::move(options)), box_(box), callback_(std::move(callback)) {}

  void create() override {
    calendar = &add<MonthBoxCallback>({.use_max_space = true}, box_, callback_);
  }

  MonthBoxCallback* calendar = nullptr;

 private:
  cursesui::MonthBox::Options box_;
  MonthBoxCallback::Callback callback_;
};

}  // namespace

// --- MonthBoxCallback ----------------------------------------------------------

MonthBoxCallback::MonthBoxCallback(cursesui::Form& form, cursesui::WidgetOptions options,
                                   Options box, Callback callback)
    : MonthBox(form, std::move(options), box), selection_changed_callback(std::move(callback)) {}

void MonthBoxCallback::set_up_handlers() {
  MonthBox::set_up_handlers();
  handlers[cursesui::keys::Space] = [this](Key k) { date_apply(k); };
  handlers[cursesui::keys::Enter] = [this](Key k) { date_apply(k); };
}

void MonthBoxCallback::date_apply(Key key) {
  h_exit_down(key);
  if (selection_changed_callback)
    selection_changed_callback(value);
}

std::string MonthBoxCallback::mouth_to_str(int month) {
  using tevra_installer::translate;
  const std::array<std::string, 12> names = {
      translate("January"),   translate("February"), translate("March"),    translate("April"),
      translate("May"),       translate("June"),     translate("July"),     translate("August"),
      translate("September"), translate("October"),  translate("November"), translate("December")};
  if (month < 1 || month > 12)
    return translate("Unknown mouth");
  return names[static_cast<size_t>(month - 1)];
}

void MonthBoxCallback::update(bool clear_first) {
  if (clear_first || hidden)
    clear();
  if (hidden)
    return;
  std::string title;
  if (value) {
    const chrono::year_month_day date = date_of(*value);
    title = fmt::format("{}, {}", mouth_to_str(static_cast<int>(unsigned(date.month()))),
                        int(date.year()));
  } else {
    title = tevra_installer::translate("Value not set");
  }
  const cursesui::Attr title_attr = do_colors() ? role_attr() : cursesui::attr::Normal;
  add_line(0, 0, title, make_attributes_list(title, title_attr), width - 1);
  if (!value)
    return;
  draw_weeks(*value);
  print_help();
}

void MonthBoxCallback::draw_weeks(const DateValue& date_value) {
  const chrono::year_month_day date = date_of(date_value);
  auto& pad = parent->curses_pad();
  const auto weeks = month_weeks(date.year() / date.month(), firstWeekDay);
  if (!weeks) {
    pad.addstr(rely + 1, relx, tevra_installer::translate("Unable to display"));
    pad.addstr(rely + 2, relx, tevra_installer::translate("calendar for date"));
    return;
  }
  std::string header;
  for (int i = 0; i < 7; ++i) {
    if (i)
      header += ' ';
    header += centred(weekday_abbreviation(firstWeekDay + i), DAY_FIELD_WIDTH - 1);
  }
  const cursesui::Attr label = do_colors() ? role_attr("LABEL") : cursesui::attr::Normal;
  add_line(1, 0, header, make_attributes_list(header, label), width);
  const cursesui::Attr plain = do_colors() ? role_attr() : cursesui::attr::Normal;
  for (size_t row = 0; row < weeks->size(); ++row) {
    for (size_t column = 0; column < 7; ++column) {
      const unsigned day = (*weeks)[row][column];
      if (day == 0)
        continue;
      const cursesui::Attr a =
          day == unsigned(date.day()) ? (cursesui::attr::Standout | plain) : plain;
      // Set flush right in the cells its week day's name is centred in: from
      // the first cell, a number stands left of a two-letter name.
      const std::string number = std::to_string(day);
      const int x = relx + static_cast<int>(column) * DAY_FIELD_WIDTH + DAY_FIELD_WIDTH - 1 -
                    static_cast<int>(number.size());
      pad.addstr(rely + 2 + static_cast<int>(row), x, number, a);
    }
  }
}

void MonthBoxCallback::print_help() {
  using tevra_installer::translate;
  auto& pad = parent->curses_pad();
  const std::string month_help =
      fmt::format("m(SHIFT + m) - {}", translate("Next(previous) mouth"));
  const std::string year_help = fmt::format("y(SHIFT + y) - {}", translate("Next(previous) year"));
  const auto help_attr = [this] {
    return do_colors() ? parent->theme_manager().findPair(this, "DEFAULT") : cursesui::attr::Normal;
  };
  pad.addstr(rely + 8, relx, month_help, help_attr());
  pad.addstr(rely + 9, relx, year_help, help_attr());
}

// --- TitleDateBox ----------------------------------------------------------------

TitleDateBox::TitleDateBox(cursesui::Form& widget, cursesui::WidgetOptions options, Options box)
    : DateCombo(widget, std::move(options),
                {.value = box.value,
                 .allow_date_in_past = box.allow_date_in_past,
                 .allow_todays_date = box.allow_todays_date,
                 .allow_clear = box.allow_clear,
                 .use_datetime = box.use_datetime}),
      selection_changed_callback(std::move(box.selection_changed_callback)) {}

std::string TitleDateBox::display_value(const std::optional<DateValue>&) const {
  if (!value)
    return "-" + tevra_installer::translate("unset") + "-";
  const chrono::year_month_day date = date_of(*value);
  return tevra_installer::translate_format(
      "{day} {month}, {year}", fmt::arg("day", fmt::format("{:02}", unsigned(date.day()))),
      fmt::arg("month", month_in_date(static_cast<int>(unsigned(date.month())))),
      fmt::arg("year", int(date.year())));
}

void TitleDateBox::h_change_value(Key) {
  auto popup = cursesui::make_form<CalendarPopup>(
      cursesui::FormOptions{
          .name = name, .lines = 13, .columns = 7 * cursesui::MonthBox::DAY_FIELD_WIDTH + 20},
      cursesui::MonthBox::Options{.allowPastDate = allow_date_in_past,
                                  .allowTodaysDate = allow_todays_date,
                                  .allowClear = allow_clear,
                                  .use_datetime = use_datetime},
      [this](const std::optional<DateValue>& applied) { selection_changed(applied); });
  MonthBoxCallback& calendar = *popup->calendar;
  if (value) {
    calendar.value = value;
  } else {
    calendar.value = date_or_datetime();
    calendar._check_today_validity();
  }
  popup->editing = true;
  popup->display();
  calendar.edit();
}

void TitleDateBox::selection_changed(const std::optional<DateValue>& applied) {
  value = applied;
  if (selection_changed_callback)
    selection_changed_callback(value);
}

}  // namespace tevra_installer_console
