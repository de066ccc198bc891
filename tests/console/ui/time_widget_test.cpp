#include "console/ui/time_widget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/tui/overrides_fixes_methods.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using cursesui::DateValue;
using cursesui::Exit;
using cursesui::Key;
using tevra_test::TestForm;
namespace keys = cursesui::keys;
using namespace std::chrono;

DateValue at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return tevra_test::local_time(y, m, d, h, min, s);
}

Key ch(char32_t c) {
  return Key::character(c);
}

class DigitEditTest : public tevra_test::HeadlessTest {
 protected:
  DigitEdit& field(int max_value, const std::string& value, std::function<void()> apply = {}) {
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<DigitEdit>({.rely = 2, .relx = 2},
                       {.value = value, .max_value = max_value, .apply_callback = apply});
    });
    auto& edit = static_cast<DigitEdit&>(*form_->widgets[0]);
    edit.editing = true;
    return edit;
  }

  std::unique_ptr<TestForm> form_;
};

TEST_F(DigitEditTest, KeysChangeTheValueAndMoveOnWhenTheFieldIsFull) {
  struct Case {
    int max_value;
    std::string start;
    std::vector<Key> keys;
    std::string value;
    Exit exit;  // None: the field keeps the focus
  };
  const std::vector<Case> cases = {
      {23, "00", {ch('7')}, "07", Exit::None},
      {23, "00", {ch('7'), ch('3')}, "23", Exit::Right},
      {59, "12", {ch('4')}, "04", Exit::None},
      {59, "05", {ch('5')}, "55", Exit::Right},
      {59, "00", {ch('0')}, "00", Exit::None},
      {23, "09", {ch('9')}, "23", Exit::Right},
      {23, "00", {ch('9')}, "09", Exit::None},
      {23, "23", {keys::Up}, "00", Exit::None},
      {23, "00", {keys::Down}, "23", Exit::None},
      {59, "59", {keys::Up}, "00", Exit::None},
      {59, "00", {keys::Down}, "59", Exit::None},
      {23, "05", {ch('a'), ch(U'ж'), ch(':')}, "05", Exit::None},
      {23, "00", {ch(U'\u0667')}, "07", Exit::None},  // ARABIC-INDIC DIGIT SEVEN
      {59, "30", {keys::BackTab}, "30", Exit::Up},
      {59, "30", {keys::Left}, "30", Exit::Left},
      {59, "30", {keys::Right}, "30", Exit::Right},
  };
  for (const Case& c : cases) {
    DigitEdit& edit = field(c.max_value, c.start);
    for (Key key : c.keys)
      edit.handle_input(key);
    EXPECT_EQ(edit.value, c.value) << c.start;
    EXPECT_EQ(edit.how_exited, c.exit) << c.start;
    EXPECT_EQ(edit.editing, c.exit == Exit::None) << c.start;
  }
}

// Without a text cursor nothing needs scrolling into view: "02" stays "02"
// whichever digit was typed last.
TEST_F(DigitEditTest, TheFocusedFieldShowsAllItsDigits) {
  DigitEdit& edit = field(23, "02");
  for (int cursor : {0, 1, 2}) {
    edit.cursor_position = cursor;
    edit.update();
    EXPECT_EQ(screen.cells(2, 2, 3), "02 ") << cursor;
  }
}

TEST_F(DigitEditTest, KeysOfTheTextFieldAndEscapesAreLeftToThePopup) {
  DigitEdit& edit = field(59, "12");
  for (Key key : {keys::Tab, keys::Enter, keys::Escape, tevra_installer::AsciiCode::ALT_ESC,
                  keys::Backspace, keys::Home})
    EXPECT_FALSE(edit.handle_input(key));
  EXPECT_EQ(edit.value, "12");
  EXPECT_TRUE(edit.editing);
}

TEST_F(DigitEditTest, SpaceAppliesOnlyWithACallback) {
  int applied = 0;
  field(59, "12", [&] { ++applied; }).handle_input(keys::Space);
  EXPECT_EQ(applied, 1);
  DigitEdit& silent = field(59, "12");
  silent.handle_input(keys::Space);
  EXPECT_EQ(silent.value, "12");
}

TEST_F(DigitEditTest, SetValuePadsCutsAndClamps) {
  DigitEdit& edit = field(59, "00");
  for (const auto& [text, stored] :
       std::vector<std::pair<std::string, std::string>>{{"7", "07"}, {"123", "12"}, {"75", "59"}}) {
    edit.set_value(text);
    EXPECT_EQ(edit.value, stored);
  }
}

class TimeFormTest : public tevra_test::HeadlessTest {
 protected:
  // Runs a pop-up preset to 14:05:09 on the keys; the applied times.
  std::vector<DateValue> run(std::initializer_list<Key> keys) {
    std::vector<DateValue> applied;
    auto popup = cursesui::make_action_popup<TimeForm>(
        at(2024, 3, 5, 14, 5, 9), [&](DateValue v) { applied.push_back(v); },
        cursesui::FormOptions{.name = "Time:", .lines = 13, .columns = 35});
    screen.push_keys(keys);
    popup->edit();
    EXPECT_EQ(screen.pending_keys(), 0u);
    return applied;
  }
};

TEST_F(TimeFormTest, ShowsTheTimeCentredWithTwoHelpLines) {
  auto popup = cursesui::make_action_popup<TimeForm>(
      at(2024, 3, 5, 14, 5, 9), nullptr,
      cursesui::FormOptions{.name = "Time:", .lines = 13, .columns = 35});
  popup->display();
  // The pop-up stands at column 10, row 2; its 35 columns and 13 lines put
  // the eight characters at column 13 and row 5 of it.
  EXPECT_EQ(screen.cells(7, 23, 8), "14:05:09");
  EXPECT_EQ(screen.cells(12, 12, 19), "↑, ↓ - Change value");
  EXPECT_EQ(screen.cells(13, 12, 23), "<numbers> - Enter value");
}

TEST_F(TimeFormTest, SpaceAndEnterApplyTheFieldsTimeOnTheFirstOfJanuary1900) {
  EXPECT_EQ(run({keys::Enter}), std::vector<DateValue>{at(1900, 1, 1, 14, 5, 9)});
  EXPECT_EQ(run({keys::Right, keys::Up, keys::Space}),
            std::vector<DateValue>{at(1900, 1, 1, 14, 6, 9)});
  // Typing fills a field and moves on: 23 in the hours, 05 and 4 make 54
  // minutes, 09 and 5 make 95 seconds, kept at 59; from the seconds the
  // focus wraps to the hours.
  EXPECT_EQ(run({ch('2'), ch('3'), ch('4'), ch('5'), keys::Down, keys::Enter}),
            std::vector<DateValue>{at(1900, 1, 1, 22, 54, 59)});
}

TEST_F(TimeFormTest, TabEscapeAndAltEscapeLeaveWithoutApplying) {
  for (Key leave : {keys::Tab, keys::Escape, tevra_installer::AsciiCode::ALT_ESC}) {
    std::vector<DateValue> applied;
    auto popup = cursesui::make_action_popup<TimeForm>(
        at(2024, 3, 5, 14, 5, 9), [&](DateValue v) { applied.push_back(v); },
        cursesui::FormOptions{.lines = 13, .columns = 35});
    screen.push_keys({keys::Up, leave});
    popup->edit();
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(popup->value, at(2024, 3, 5, 14, 5, 9));
  }
}

TEST_F(TimeFormTest, ShiftTabMovesBackWithoutClosing) {
  EXPECT_EQ(run({keys::Right, keys::BackTab, keys::Up, keys::Enter}),
            std::vector<DateValue>{at(1900, 1, 1, 15, 5, 9)});
}

TEST_F(TimeFormTest, APopupWithoutAValueShowsTheModuleLoadTime) {
  auto popup = cursesui::make_action_popup<TimeForm>();
  EXPECT_EQ(popup->value, TimeForm::module_load_time);
}

class TimeBoxTest : public tevra_test::HeadlessTest {
 protected:
  TitleTimeBox& field(TitleTimeBox::Options title, bool show_time_now = false) {
    title.entry.time_changed_callback = [this](DateValue v) { reported.push_back(v); };
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<TitleTimeBox>({.name = "Time:", .rely = 2, .relx = 2}, title, show_time_now);
    });
    form_->editing = true;
    return static_cast<TitleTimeBox&>(*form_->widgets[0]);
  }

  std::vector<DateValue> reported;
  std::unique_ptr<TestForm> form_;
};

TEST_F(TimeBoxTest, ShowsHoursAndMinutesOrUnset) {
  const std::vector<std::pair<TimeBox::value_type, std::string>> cases = {
      {at(2031, 5, 6, 9, 7, 30), "09:07"},
      {at(1900, 1, 1, 23, 59, 59), "23:59"},
      {at(2024, 1, 1, 0, 0, 0), "00:00"},
      {std::nullopt, "-unset-"}};
  TitleTimeBox& box = field({.begin_entry_at = 10});
  for (const auto& [value, shown] : cases) {
    box.set_value(value);
    form_->display();
    EXPECT_EQ(screen.cells(2, 12, 8), (shown + "        ").substr(0, 8));
  }
}

TEST_F(TimeBoxTest, StartsAtNowOnlyWhenAskedAndDropsAGivenValue) {
  const DateValue before = cursesui::date_or_datetime(true);
  TitleTimeBox& now = field({.value = at(2000, 1, 1, 1, 1, 1)}, true);
  ASSERT_TRUE(now.get_value());
  EXPECT_GE(*now.get_value(), before);
  EXPECT_FALSE(field({.value = at(2000, 1, 1, 1, 1, 1)}, false).get_value());
}

TEST_F(TimeBoxTest, ApplyingStoresAndReportsEveryTimeLeavingDoesNot) {
  TitleTimeBox& box = field({.begin_entry_at = 10});
  box.set_value(at(2024, 3, 5, 14, 5, 9));
  // Apply, apply the same again, then open and leave; Tab leaves the field.
  screen.push_keys({keys::Space, keys::Enter, keys::Enter, keys::Enter, keys::Space, keys::Escape,
                    ch('7'), keys::Tab});
  box.edit();
  EXPECT_EQ(reported, (std::vector<DateValue>{at(1900, 1, 1, 14, 5, 9), at(1900, 1, 1, 14, 5, 9)}));
  EXPECT_EQ(box.get_value(), at(1900, 1, 1, 14, 5, 9));
  form_->display();
  EXPECT_EQ(screen.cells(2, 12, 5), "14:05");
}

TEST_F(TimeBoxTest, OpensA13By35PopupUnderItsName) {
  TitleTimeBox& box = field({.value = at(2024, 3, 5, 14, 5, 9)});
  screen.push_key(keys::Space);
  EXPECT_THROW(box.edit(), cursesui::ScreenError);  // the pop-up waits for a key
  EXPECT_EQ(screen.cells(2, 10, 1), "┌");
  EXPECT_EQ(screen.cells(2, 44, 1), "┐");
  EXPECT_EQ(screen.cells(14, 10, 1), "└");
  EXPECT_TRUE(shows(" Time: "));
}

TEST_F(TimeBoxTest, AnUnsetFieldOpensThePopupAtNow) {
  TitleTimeBox& box = field({});
  const DateValue before = cursesui::date_or_datetime(true);
  screen.push_keys({keys::Enter, keys::Enter, keys::Tab});
  box.edit();
  ASSERT_EQ(reported.size(), 1u);
  const auto time_of_day = [](DateValue v) { return v - floor<days>(v); };
  // The pop-up's minute is the one of the moment it opened (or the next).
  EXPECT_LE(abs(time_of_day(reported[0]) - time_of_day(before)), seconds(60));
}

}  // namespace
}  // namespace tevra_installer_console
