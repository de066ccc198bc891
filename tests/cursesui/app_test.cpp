#include "cursesui/app.h"

#include <gtest/gtest.h>

#include "cursesui/button.h"
#include "cursesui/popup.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;

// A page with one button whose press the test decides.
class Page : public FormBaseNew {
 public:
  Page(std::string title, std::vector<std::string>& shown, std::function<void(Page&)> on_press)
      : FormBaseNew(FormOptions{.name = title}), shown_(shown), on_press_(std::move(on_press)) {}
  void create() override {
    created_with_app = parentApp != nullptr;
    add<ButtonPress>({.name = "Press"}, ButtonPressOptions{[this] { on_press_(*this); }});
  }
  void pre_edit_loop() override { shown_.push_back(name); }

  bool created_with_app = false;

 private:
  std::vector<std::string>& shown_;
  std::function<void(Page&)> on_press_;
};

// A popup with a button, opened from a page: the nested edit loop.
class NestedPopup : public Popup {
 public:
  NestedPopup(std::function<void()> on_press)
      : Popup(FormOptions{.name = "Nested"}), on_press_(on_press) {}
  void create() override { add<ButtonPress>({.name = "Switch"}, ButtonPressOptions{on_press_}); }

 private:
  std::function<void()> on_press_;
};

class TestApp : public Application {
 public:
  std::vector<std::string> shown;
  std::function<void(TestApp&)> start;
  void onStart() override { start(*this); }
};

class ApplicationTest : public HeadlessTest {};

TEST_F(ApplicationTest, SwitchFromANestedPopupEndsEveryLoopAndShowsTheNextForm) {
  TestApp app;
  bool after_popup_ran = false;
  app.start = [&](TestApp& a) {
    a.addForm<Page>("MAIN", "first", a.shown, [&](Page& page) {
      auto popup = make_form<NestedPopup>([&] {
        page.parentApp->setNextForm("second");
        page.parentApp->switchFormNow();
      });
      popup->edit();
      after_popup_ran = true;  // the handler itself runs to its end
    });
    a.addForm<Page>("second", "second", a.shown, [](Page& page) {
      page.parentApp->setNextForm(std::nullopt);
      page.parentApp->switchFormNow();
    });
  };
  // Enter on the page opens the popup, Enter in the popup switches, Enter on
  // the second page ends the application.
  screen.push_keys({keys::Enter, keys::Enter, keys::Enter});
  app.run();
  EXPECT_EQ(app.shown, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(after_popup_ran);
  EXPECT_TRUE(static_cast<Page&>(app.getForm("MAIN")).created_with_app);
  EXPECT_EQ(screen.pending_keys(), 0u);
}

TEST_F(ApplicationTest, AFormEndingWithoutANewNextFormIsShownAgainAndPreviousGoesBack) {
  TestApp app;
  int presses = 0;
  app.start = [&](TestApp& a) {
    a.STARTING_FORM = "one";
    a.addForm<Page>("one", "one", a.shown, [&](Page& page) {
      if (++presses == 1) {
        page.editing = false;  // ends without a next form: shown again
        return;
      }
      page.parentApp->setNextForm("two");
      page.parentApp->switchFormNow();
    });
    a.addForm<Page>("two", "two", a.shown, [&](Page& page) {
      if (presses++ == 2) {
        page.parentApp->switchFormPrevious();
        return;
      }
      page.parentApp->setNextForm(std::nullopt);
      page.parentApp->switchFormNow();
    });
  };
  screen.push_keys({keys::Enter, keys::Enter, keys::Enter, keys::Enter, keys::Enter});
  app.run();
  EXPECT_EQ(app.shown, (std::vector<std::string>{"one", "one", "two", "one", "two"}));
}

}  // namespace
}  // namespace cursesui
