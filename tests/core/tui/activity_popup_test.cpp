#include "core/tui/activity_popup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursesui/pager.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using tevra_test::TestForm;

// A page full of text under the popup, so that whatever the popup leaves
// on it shows.
class ActivityPopupTest : public tevra_test::HeadlessTest {
 protected:
  std::unique_ptr<TestForm> page() {
    auto form =
        cursesui::make_form<TestForm>(cursesui::FormOptions{.name = "Settings"}, [](TestForm& f) {
          auto& text = f.add<cursesui::Pager>({.editable = false});
          for (int row = 0; row < 60; ++row)
            text.values.push_back(std::string(200, static_cast<char>('a' + row % 26)));
        });
    form->display();
    return form;
  }

  // The popup's frame: the column of its left edge on the row of its title,
  // and its width; {-1, -1, 0} when no frame with that title shows.
  struct Frame {
    int y = -1, x = -1, width = 0;
  };
  Frame frame(const std::string& title = "Please wait") const {
    // A frame too narrow for the whole title cuts it.
    const std::string top = "┌ " + title;
    for (int y = 0; y < screen.rows(); ++y) {
      const std::string row = screen.row_text(y);
      const size_t at = row.find(top);
      if (at == std::string::npos)
        continue;
      const int x = cursesui::text_length(row.substr(0, at));
      const int right = cursesui::text_length(row.substr(0, row.find("┐", at)));
      return {y, x, right - x + 1};
    }
    return {};
  }
  // The rows inside the frame, without their trailing blanks.
  std::vector<std::string> inside(const Frame& f) const {
    std::vector<std::string> rows;
    for (int y = f.y + 1; screen.cells(y, f.x, 1) == "│"; ++y) {
      std::string cells = screen.cells(y, f.x + 1, f.width - 2);
      cells.erase(cells.find_last_not_of(' ') + 1);
      rows.push_back(cells);
    }
    return rows;
  }
};

// The line apt or debootstrap wrote last shows under the message in two
// rows at the most, a longer one cut where it ends in "…"; a control
// character takes a blank's cell, never the terminal's attention. The frame
// keeps its place and size whatever the line.
TEST_F(ActivityPopupTest, TheLineShowsInTwoRowsAtTheMostInAFrameThatKeepsItsPlace) {
  const std::string apt =
      "Get:5 http://deb.debian.org/debian bookworm/main amd64 Packages [8790 kB]";
  const std::string two_rows =
      "Get:7 http://127.0.0.1:41234/debian bookworm/main Translation-en 2023-06-10-0800.52.pdiff "
      "[6,917 B]";
  struct Case {
    std::string line;
    std::vector<std::string> rows;  // the line's rows, blanks at their start kept
  };
  const Case cases[] = {
      {"I: Retrieving InRelease", {" I: Retrieving InRelease", ""}},
      {apt, {" " + apt, ""}},
      {two_rows,
       {" Get:7 http://127.0.0.1:41234/debian bookworm/main Translation-en",
        " 2023-06-10-0800.52.pdiff [6,917 B]"}},
      {std::string(200, 'x'), {" " + std::string(73, 'x'), " " + std::string(72, 'x') + "…"}},
      {"Hit:1\tfile:/medium\rbookworm\x1b[2K InRelease",
       {" Hit:1 file:/medium bookworm [2K InRelease", ""}},
  };
  auto form = page();
  ActivityPopup popup(*form, "Please wait", "Checking the package repositories...");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    popup.show(c.line, "ESC - Stop the check");
    const Frame f = frame();
    EXPECT_EQ(f.x, 2);
    EXPECT_EQ(f.width, ActivityPopup::kWidest);
    const std::vector<std::string> expected = {" Checking the package repositories...",
                                               "",
                                               c.rows[0],
                                               c.rows[1],
                                               "",
                                               " ESC - Stop the check"};
    EXPECT_EQ(inside(f), expected) << screen.text();
    EXPECT_EQ(f.y, (24 - 8) / 2);
  }
}

// Each new line is drawn over the last in place: the screen is what one
// drawing of the page and the popup with the last line shows, with nothing
// left of the frames and lines before it.
TEST_F(ActivityPopupTest, ANewLineLeavesNothingOfTheOnesBefore) {
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"I: Retrieving InRelease", "ESC - Stop the check | F10 - Shutdown"},
      {std::string(150, 'w') + " a line of three rows", "ESC - Stop the check | F10 - Shutdown"},
      {"Get:1 file:/medium bookworm InRelease", "Stopping the check..."},
  };
  auto form = page();
  ActivityPopup popup(*form, "Please wait", "Checking the package repositories...");
  for (const auto& [line, note] : shown)
    popup.show(line, note);
  const std::string after_each = screen.text();

  auto fresh = page();
  ActivityPopup once(*fresh, "Please wait", "Checking the package repositories...");
  once.show(shown.back().first, shown.back().second);
  EXPECT_EQ(after_each, screen.text());
}

// As wide as the terminal allows up to kWidest columns, and as wide as its
// title needs; centred at the terminal's size of the moment, where a
// terminal resized meanwhile gets it anew.
TEST_F(ActivityPopupTest, ItFitsTheTerminalAndFollowsItsSize) {
  struct Case {
    int rows, columns;
    std::string title;
    int width;
  };
  for (const Case& c : {Case{24, 80, "Please wait", 76}, Case{43, 132, "Please wait", 76},
                        Case{24, 60, "Please wait", 56}, Case{24, 30, "Пожалуйста, подождите", 26},
                        Case{24, 24, "Пожалуйста, подождите", 24}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    screen.set_size(50, 150);
    auto form = page();
    ActivityPopup popup(*form, c.title, "Checking the package repositories...");
    popup.show("I: Retrieving InRelease", "");
    screen.set_size(c.rows, c.columns);
    form->lay_out_again();
    form->display();
    ASSERT_EQ(frame(c.title).y, -1) << "the page was drawn over the popup";
    popup.show("I: Retrieving InRelease", "");
    const Frame f = frame(c.title);
    EXPECT_EQ(f.width, c.width) << screen.text();
    EXPECT_EQ(f.x, (c.columns - c.width) / 2) << screen.text();
    const int height = static_cast<int>(inside(f).size()) + 2;
    EXPECT_EQ(f.y, (c.rows - height) / 2) << screen.text();
  }
}

}  // namespace
}  // namespace tevra_installer
