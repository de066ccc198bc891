#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cursesui/button.h"
#include "cursesui/form.h"
#include "cursesui/month_box.h"
#include "cursesui/pager.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"
#include "cursesui/theme.h"
#include "cursesui/virtual_screen.h"
#include "cursesui/widget.h"

// The toolkit's headless mode for tests: a VirtualScreen is the active
// screen for the fixture's life, and every process-wide hook and default the
// toolkit has is put back afterwards.
namespace tevra_test {

class HeadlessTest : public ::testing::Test {
 protected:
  explicit HeadlessTest(int rows = 24, int cols = 80) : screen(rows, cols), installation_(screen) {}

  ~HeadlessTest() override {
    cursesui::Widget::set_up_handlers_hook = nullptr;
    cursesui::Widget::get_and_use_key_press_hook = nullptr;
    cursesui::MiniButton::set_up_handlers_hook = nullptr;
    cursesui::Pager::scroll_line_down_hook = nullptr;
    cursesui::notify_confirm_hook = nullptr;
    cursesui::Popup::DEFAULT_LINES = 12;
    cursesui::Popup::DEFAULT_COLUMNS = 60;
    cursesui::Popup::SHOW_ATX = 10;
    cursesui::Popup::SHOW_ATY = 2;
    cursesui::ActionPopup::DEFAULT_LINES = 12;
    cursesui::ActionPopup::DEFAULT_COLUMNS = 60;
    cursesui::ActionPopup::SHOW_ATX = 10;
    cursesui::ActionPopup::SHOW_ATY = 2;
    cursesui::ThemeManager::reset();
    cursesui::request_form_switch(false);
  }

  // True when some row of the screen contains `text`.
  bool shows(const std::string& text) const {
    return screen.text().find(text) != std::string::npos;
  }

  // Whether a framed box shows that it has the focus: its title, read where
  // the frame puts it, in reverse video.
  bool title_marked(const cursesui::Widget& box) const {
    const int y = box.parent->show_aty + box.rely;
    const int x = box.parent->show_atx + box.relx + 3;
    EXPECT_EQ(screen.cells(y, x, cursesui::text_length(box.name)), box.name);
    return screen.attr_at(y, x) & cursesui::attr::Reverse;
  }

  // The rows inside a framed form's border as the screen shows them, each
  // without its outer blanks, joined by one blank: a text wrapped there
  // reads as it was written, one drawn over does not.
  std::string framed_text(const cursesui::Form& form) const {
    std::string text;
    for (int row = 1; row < form.lines - 1; ++row) {
      const std::string cells =
          screen.cells(form.show_aty + row, form.show_atx + 1, form.columns - 2);
      const size_t first = cells.find_first_not_of(' ');
      if (first != std::string::npos)
        text += cells.substr(first, cells.find_last_not_of(' ') + 1 - first) + " ";
    }
    return text;
  }

  cursesui::VirtualScreen screen;

 private:
  cursesui::ScreenInstallation installation_;
};

// Whether `done` holds within a minute, looked at under the screen lock:
// for a thread that watches the screen while the UI thread works.
inline bool wait_on_screen(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    {
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      if (done())
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A local date and time as the date and time widgets hold it.
inline cursesui::DateValue local_time(int y, unsigned m, unsigned d, int h = 0, int min = 0,
                                      int s = 0) {
  using namespace std::chrono;
  return cursesui::DateValue(local_days(year(y) / m / d)) + hours(h) + minutes(min) + seconds(s);
}

// A form whose widgets a test adds in its create().
class TestForm : public cursesui::Form {
 public:
  TestForm(cursesui::FormOptions options, std::function<void(TestForm&)> builder)
      : Form(std::move(options)), builder_(std::move(builder)) {}
  void create() override {
    if (builder_)
      builder_(*this);
  }

 private:
  std::function<void(TestForm&)> builder_;
};

}  // namespace tevra_test
