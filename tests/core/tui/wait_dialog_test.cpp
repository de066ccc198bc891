#include "core/tui/wait_dialog.h"

#include <gtest/gtest.h>

#include "core/text_utils.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using cursesui::Popup;
using tevra_test::TestForm;

class WaitDialogTest : public tevra_test::HeadlessTest {
 protected:
  WaitDialogTest() : HeadlessTest(24, 81) {}
  std::unique_ptr<TestForm> form =
      cursesui::make_form<TestForm>(cursesui::FormOptions{.lines = 24, .columns = 80}, nullptr);
};

TEST_F(WaitDialogTest, PopupIsAQuarterWideAndCentredAndDefaultsComeBack) {
  struct Case {
    int columns;
    std::optional<std::string> message;
    int lines, width, x, y;
  };
  // Three display lines (message of two plus the sub-text) on 80 or 81
  // columns; without a message only the sub-text's line.
  for (const Case& c : {Case{80, "one\ntwo", 7, 20, 30, 8}, Case{81, "one\ntwo", 7, 20, 30, 8},
                        Case{80, std::nullopt, 5, 20, 30, 9}, Case{80, "", 5, 20, 30, 9}}) {
    auto form = cursesui::make_form<TestForm>(
        cursesui::FormOptions{.lines = 24, .columns = c.columns}, nullptr);
    screen.fill(0, 0, 24, 81, 0);
    screen.push_key(cursesui::keys::Enter);
    WaitDialog(*form, "Wait", c.message, "short").show();
    EXPECT_EQ(screen.pending_keys(), 1u) << "show() reads no key";
    screen.flush_input();
    EXPECT_EQ(screen.cells(c.y, c.x, 1), "┌");
    EXPECT_EQ(screen.cells(c.y + c.lines - 1, c.x + c.width - 1, 1), "┘");
    EXPECT_TRUE(shows("short"));
    EXPECT_EQ(Popup::DEFAULT_LINES, 12);
    EXPECT_EQ(Popup::DEFAULT_COLUMNS, 60);
    EXPECT_EQ(Popup::SHOW_ATX, 10);
    EXPECT_EQ(Popup::SHOW_ATY, 2);
  }
}

// The pager is narrower than the popup: text wrapped to the popup lost the
// ends of its lines.
TEST_F(WaitDialogTest, EveryWordOfTheTextShowsWhole) {
  for (const char* message : {"Applying layout...", "Applying system locale..."}) {
    screen.fill(0, 0, 24, 81, 0);
    WaitDialog(*form, "Wait", message, "The operation may take some time").show();
    const std::string words = std::string(message) + " The operation may take some time";
    for (const std::string& word : split_whitespace(words))
      EXPECT_TRUE(shows(" " + word)) << word << "\n" << screen.text();
  }
}

// The frame holds the whole title: Russian's "Пожалуйста, подождите" is
// wider than a quarter of 80 columns. No title takes the popup past the form.
TEST_F(WaitDialogTest, ThePopupIsWideEnoughForItsTitle) {
  struct Case {
    std::string title;
    int width;
  };
  for (const Case& c :
       {Case{"Wait", 20}, Case{"Пожалуйста, подождите", 25}, Case{std::string(90, 'W'), 80}}) {
    screen.fill(0, 0, 24, 81, 0);
    WaitDialog(*form, c.title, "Чтение системного архива...").show();
    const int x = (80 - c.width) / 2;
    int top = 0;
    while (top < 24 && screen.cells(top, x, 1) != "┌")
      ++top;
    ASSERT_LT(top, 24) << c.title << "\n" << screen.text();
    EXPECT_EQ(screen.cells(top, x + c.width - 1, 1), "┐") << c.title << "\n" << screen.text();
    if (c.width < 80) {
      EXPECT_EQ(screen.cells(top, x + 1, cursesui::text_length(c.title) + 2), " " + c.title + " ")
          << screen.text();
    }
  }
}

TEST_F(WaitDialogTest, EmptyTextsGiveTheDefaults) {
  WaitDialog(*form, "", std::nullopt, "").show();
  EXPECT_TRUE(shows("Please wait"));
  EXPECT_TRUE(shows("The operation"));
}

class FailingScreen : public cursesui::VirtualScreen {
 public:
  using VirtualScreen::VirtualScreen;
  void refresh() override { throw cursesui::ScreenError("refresh failed"); }
};

TEST_F(WaitDialogTest, DefaultsComeBackWhenDrawingFails) {
  FailingScreen failing(24, 80);
  cursesui::ScreenInstallation installed(failing);
  EXPECT_THROW(WaitDialog(*form).show(), cursesui::ScreenError);
  EXPECT_EQ(Popup::DEFAULT_LINES, 12);
  EXPECT_EQ(Popup::DEFAULT_COLUMNS, 60);
  EXPECT_EQ(Popup::SHOW_ATX, 10);
  EXPECT_EQ(Popup::SHOW_ATY, 2);
}

TEST_F(WaitDialogTest, ASmallScreenStillGetsAPopupInsideIt) {
  cursesui::VirtualScreen tiny(12, 40);
  cursesui::ScreenInstallation installed(tiny);
  auto small = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
  WaitDialog(*small, "Wait", "a long message that wraps into many lines on a narrow popup").show();
  EXPECT_NE(tiny.text().find("┌"), std::string::npos);
}

TEST(DialogGeometry, CopiesAndWritesOnlyWhatIsSet) {
  const PopupDefaults popup = PopupDefaults::of<Popup>();
  DialogGeometry from_class(popup, 5);
  Popup::DEFAULT_LINES = 3;
  from_class.set_to(popup);
  EXPECT_EQ(Popup::DEFAULT_LINES, 12);  // the class's value, not 5

  DialogGeometry(std::nullopt, std::nullopt, 0).set_to(popup);
  EXPECT_EQ(Popup::DEFAULT_COLUMNS, 0);
  EXPECT_EQ(Popup::DEFAULT_LINES, 12);
  EXPECT_EQ(Popup::SHOW_ATX, 10);
  EXPECT_EQ(Popup::SHOW_ATY, 2);
  Popup::DEFAULT_COLUMNS = 60;
}

}  // namespace
}  // namespace tevra_installer
