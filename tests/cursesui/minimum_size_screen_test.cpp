#include "cursesui/minimum_size_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "cursesui/app.h"
#include "cursesui/button.h"
#include "cursesui/fixed_text.h"
#include "cursesui/textfield.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

std::string too_small_text(int rows, int cols) {
  return "Too small: " + std::to_string(cols) + " x " + std::to_string(rows) + ", needs 80 x 24";
}

// A terminal of 70 x 20 under a screen that shows the forms from 80 x 24 on.
class MinimumSizeScreenTest : public HeadlessTest {
 protected:
  MinimumSizeScreenTest() : HeadlessTest(20, 70) {}

  // Whether the screen shows a form's frame in its corners, at its size.
  bool shows_frame() const {
    const int bottom = screen.rows() - 1;
    const int right = screen.cols() - 1;
    return screen.cells(0, 0, 1) == "┌" && screen.cells(0, right, 1) == "┐" &&
           screen.cells(bottom, 0, 1) == "└" && screen.cells(bottom, right, 1) == "┘";
  }

  MinimumSizeScreen guard{screen, {.rows = 24, .cols = 80, .too_small_text = &too_small_text}};
  ScreenInstallation guard_installation{guard};
};

// Too small, the page's frame and text give way to the text saying so, at
// the terminal's size of the moment; large enough, the page is drawn whole
// at the new size, and nothing of the text stays.
TEST_F(MinimumSizeScreenTest, TheScreenSaysItIsTooSmallInPlaceOfThePage) {
  auto page = make_form<TestForm>(FormOptions{.name = "Page"}, [](TestForm& f) {
    f.add<FixedText>({.editable = false}, "What the page shows");
  });
  page->display();
  EXPECT_TRUE(guard.too_small());
  EXPECT_TRUE(shows(too_small_text(20, 70))) << screen.text();
  EXPECT_FALSE(shows("What the page shows")) << screen.text();
  EXPECT_EQ(screen.text().find_first_of("┌│└"), std::string::npos) << screen.text();

  screen.set_size(24, 80);
  page->h_resize();
  EXPECT_TRUE(shows_frame()) << screen.text();
  EXPECT_TRUE(shows("What the page shows")) << screen.text();
  EXPECT_FALSE(shows("Too small")) << screen.text();

  // Wider but not taller is still too small.
  screen.set_size(23, 100);
  page->h_resize();
  EXPECT_TRUE(shows(too_small_text(23, 100))) << screen.text();
  EXPECT_FALSE(shows("What the page shows")) << screen.text();
}

// The text is wrapped to a narrow terminal, each line whole.
TEST_F(MinimumSizeScreenTest, TheTextIsWrappedToANarrowTerminal) {
  screen.set_size(6, 20);
  guard.refresh();
  for (const char* part : {"Too small: 20 x 6,", "needs 80 x 24"})
    EXPECT_TRUE(shows(part)) << screen.text();
}

// Keys typed while the page cannot be seen are dropped; a resize and the end
// of a wait for a key still come back, so that the forms lay themselves out
// again and do their waiting work.
TEST_F(MinimumSizeScreenTest, KeysTypedWhileTooSmallAreDroppedButResizesComeBack) {
  screen.push_text("ab");
  EXPECT_THROW(guard.read_key(), ScreenError);  // both dropped: no key is left
  EXPECT_EQ(screen.pending_keys(), 0u);
  guard.set_halfdelay(1);
  EXPECT_EQ(guard.read_key(), std::nullopt);

  screen.set_size(24, 80);
  screen.push_text("c");
  EXPECT_EQ(guard.read_key(), keys::Resize);
  EXPECT_EQ(guard.read_key(), Key::character(U'c'));
  screen.set_size(20, 70);
  EXPECT_EQ(guard.read_key(), keys::Resize);
}

// A page with a name field and a button that ends the application. The
// first time a wait for a key ends without one, the page notes what the
// screen shows, and the terminal grows to 80 x 24 while a name and the
// button's press are typed.
class GrowingPage : public FormBaseNew {
 public:
  GrowingPage(VirtualScreen& screen, std::string& shown_while_small)
      : FormBaseNew(FormOptions{.name = "Page", .keypress_timeout = 1}),
        screen_(screen),
        shown_while_small_(shown_while_small) {}
  void create() override {
    name = &add<Textfield>({.name = "Name"});
    add<ButtonPress>({.name = "Done"}, ButtonPressOptions{[this] {
                       parentApp->setNextForm(std::nullopt);
                       parentApp->switchFormNow();
                     }});
  }
  void while_waiting() override {
    if (grown_)
      return;
    grown_ = true;
    shown_while_small_ = screen_.text();
    screen_.set_size(24, 80);
    screen_.push_text("ok");
    screen_.push_keys({keys::Tab, keys::Enter});
  }

  Textfield* name = nullptr;

 private:
  VirtualScreen& screen_;
  std::string& shown_while_small_;
  bool grown_ = false;
};

class MinimumSizeApplicationTest : public HeadlessTest {
 protected:
  MinimumSizeApplicationTest() : HeadlessTest(20, 70) {}
};

// An application with a least size that the terminal does not reach shows
// none of its page and takes none of the keys typed, until the terminal is
// resized to it: then the page is drawn and edited as ever.
TEST_F(MinimumSizeApplicationTest, ThePageIsShownAndEditedFromTheLeastSizeOn) {
  class App : public Application {
   public:
    App(VirtualScreen& screen, std::string& shown_while_small)
        : screen_(screen), shown_while_small_(shown_while_small) {
      minimum_size =
          MinimumSizeScreen::Size{.rows = 24, .cols = 80, .too_small_text = &too_small_text};
    }
    void onStart() override { page = &addForm<GrowingPage>("MAIN", screen_, shown_while_small_); }

    GrowingPage* page = nullptr;

   private:
    VirtualScreen& screen_;
    std::string& shown_while_small_;
  };
  std::string shown_while_small;
  App app(screen, shown_while_small);
  screen.push_text("lost");
  app.run();
  EXPECT_NE(shown_while_small.find(too_small_text(20, 70)), std::string::npos) << shown_while_small;
  EXPECT_EQ(shown_while_small.find("Name"), std::string::npos) << shown_while_small;
  EXPECT_EQ(app.page->name->value, "ok");
  EXPECT_EQ(screen.cells(0, 0, 1), "┌") << screen.text();
  EXPECT_EQ(screen.cells(23, 79, 1), "┘") << screen.text();
  EXPECT_FALSE(shows("Too small")) << screen.text();
}

}  // namespace
}  // namespace cursesui
