#include "cursesui/form.h"

#include <gtest/gtest.h>

#include "cursesui/button.h"
#include "cursesui/fixed_text.h"
#include "cursesui/multi_line.h"
#include "cursesui/popup.h"
#include "cursesui/textfield.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

class FormTest : public HeadlessTest {};

// Two fields, a fixed text and a button; F2 ends the form.
std::unique_ptr<TestForm> two_fields(bool cycle) {
  auto form =
      make_form<TestForm>(FormOptions{.name = "Focus", .cycle_widgets = cycle}, [](TestForm& f) {
        f.add<Textfield>({.name = "A"});
        f.add<Textfield>({.name = "B"});
        f.add<FixedText>({.editable = false}, "not focusable");
        f.add<ButtonPress>({.name = "Done"});
      });
  form->add_handlers({{Key::f(2), [f = form.get()](Key) { f->editing = false; }}});
  return form;
}

TEST_F(FormTest, FocusMovesOverEditableWidgetsAndWrapsOnlyWhenCycling) {
  struct Case {
    bool cycle;
    std::vector<Key> moves;
    const char* typed_into;  // "" when "z" reached no field
  };
  // Two Tabs from A reach the button (the fixed text is skipped); one more
  // wraps to A only on a cycling form. Up from A wraps to the button.
  for (const Case& c : {Case{true, {keys::Tab, keys::Tab, keys::Tab}, "A"},
                        Case{false, {keys::Tab, keys::Tab, keys::Tab}, ""},
                        Case{false, {keys::Tab}, "B"}, Case{true, {keys::Up, keys::Up}, "B"}}) {
    auto form = two_fields(c.cycle);
    for (Key key : c.moves)
      screen.push_key(key);
    screen.push_text("z");
    screen.push_key(Key::f(2));
    form->edit();
    auto& a = static_cast<Textfield&>(*form->widgets[0]);
    auto& b = static_cast<Textfield&>(*form->widgets[1]);
    std::string typed_into = a.value == "z" ? "A" : (b.value == "z" ? "B" : "");
    EXPECT_EQ(typed_into, c.typed_into)
        << "cycle " << c.cycle << ", " << c.moves.size() << " moves";
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

// The field "H" hides itself on F3, as a check box hides when its toggle
// changes what the form shows; typing goes on in the field the focus went to.
TEST_F(FormTest, AWidgetHiddenWhileFocusedHandsTheFocusOn) {
  struct Case {
    std::vector<const char*> fields;
    const char* typed_into;  // "" when nothing has the focus
  };
  for (const Case& c : {Case{{"A", "H", "B"}, "B"}, Case{{"A", "H"}, "A"}, Case{{"H"}, ""}}) {
    std::vector<Textfield*> fields;
    auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
      for (const char* name : c.fields)
        fields.push_back(&f.add<Textfield>({.name = name}));
    });
    form->add_handlers({{Key::f(2), [f = form.get()](Key) { f->editing = false; }}});
    for (Textfield* field : fields)
      if (field->name == "H")
        field->handlers[Key::f(3)] = [field](Key) { field->hidden = true; };
    for (size_t i = 0; fields[i]->name != "H"; ++i)
      screen.push_key(keys::Tab);
    screen.push_key(Key::f(3));
    screen.push_text("z");
    screen.push_key(Key::f(2));
    form->edit();
    std::string typed_into;
    for (Textfield* field : fields)
      if (field->value == "z")
        typed_into = field->name;
    EXPECT_EQ(typed_into, c.typed_into) << c.fields.size() << " fields";
    EXPECT_EQ(screen.pending_keys(), 0u);
    EXPECT_TRUE(form->focused_widget() == nullptr || !form->focused_widget()->hidden);
  }
}

TEST_F(FormTest, NegativePositionsCountFromTheBottomAndRight) {
  auto form = make_form<TestForm>(
      FormOptions{}, [](TestForm& f) { f.add<FixedText>({.rely = -2, .relx = -10}, "corner"); });
  const Widget& text = *form->widgets[0];
  EXPECT_EQ(text.rely, 22);
  EXPECT_EQ(text.relx, 70);
  form->display();
  EXPECT_EQ(screen.cells(22, 70, 6), "corner");
}

TEST_F(FormTest, AddPlacesTheNextWidgetRightBelowTheLast) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.nextrely = 5;
    f.add<FixedText>({}, "one");
    f.add<MultiLine<>>({.max_height = 3}, MultiLine<>::Options{.values = {"a", "b", "c", "d"}});
    f.add<FixedText>({}, "after");
  });
  EXPECT_EQ(form->widgets[1]->rely, 6);
  EXPECT_EQ(form->widgets[1]->height, 3);
  EXPECT_EQ(form->widgets[2]->rely, 9);
  EXPECT_EQ(form->nextrely, 10);
}

TEST_F(FormTest, TitleAndFrameAreDrawn) {
  auto form = make_form<TestForm>(FormOptions{.name = "Установка"}, nullptr);
  form->display();
  EXPECT_EQ(screen.cells(0, 0, 13), "┌ Установка ─");
  EXPECT_EQ(screen.cells(23, 0, 2), "└─");
}

TEST_F(FormTest, HelpKeyShowsTheHelpViewerUntilLeft) {
  auto make = [] {
    return make_form<TestForm>(
        FormOptions{.name = "Page", .help = "Press keys.\nSecond line"}, [](TestForm& f) {
          f.add<ButtonPress>({.name = "Done"}, ButtonPressOptions{[&f] { f.editing = false; }});
        });
  };
  // Running out of keys inside the viewer shows what it drew.
  screen.push_key(keys::F1);
  EXPECT_THROW(make()->edit(), ScreenError);
  EXPECT_TRUE(shows("Press keys.")) << screen.text();

  screen.push_keys({keys::F1, keys::Escape, keys::Enter});
  make()->edit();
  EXPECT_FALSE(shows("Press keys."));
  EXPECT_TRUE(shows("<Done>"));
}

class ResizingForm : public TestForm {
 public:
  using TestForm::TestForm;
  void resize() override { ++resizes; }
  int resizes = 0;
};

TEST_F(FormTest, AResizedTerminalLaysTheFormOutAgain) {
  auto form = make_form<ResizingForm>(FormOptions{.name = "Page"}, [](TestForm& f) {
    f.add<ButtonPress>({.name = "Done", .rely = -3, .relx = -10},
                       ButtonPressOptions{[&f] { f.editing = false; }});
  });
  screen.push_key(Key::f(5));  // unbound: the form is drawn at 24x80 first
  screen.set_size(12, 40);
  screen.push_key(keys::Enter);
  form->edit();
  EXPECT_EQ(form->lines, 12);
  EXPECT_EQ(form->columns, 40);
  EXPECT_EQ(form->resizes, 2);
  EXPECT_EQ(screen.cells(11, 0, 2), "└─");
  // The button counted from the bottom-right corner follows the corner.
  EXPECT_EQ(screen.cells(9, 30, 6), "<Done>");
}

// A page shown but not edited, with a message edited over it as a page's
// building brings one up: while it is the backdrop, a resize lays the page
// out and draws it again under the message, at the new size.
TEST_F(FormTest, ABackdropIsLaidOutAndDrawnAgainUnderTheFormsEditedOverIt) {
  auto page = make_form<TestForm>(FormOptions{.name = "Page"}, nullptr);
  page->display();
  const Form::Backdrop backdrop(*page);
  auto message = make_form<TestForm>(
      FormOptions{.name = "Message", .lines = 5, .columns = 20, .show_atx = 5, .show_aty = 5},
      [](TestForm& f) {
        f.add<ButtonPress>({.name = "OK"}, ButtonPressOptions{[&f] { f.editing = false; }});
      });
  screen.set_size(30, 100);
  screen.push_key(keys::Enter);
  message->edit();
  EXPECT_EQ(page->columns, 100);
  EXPECT_EQ(screen.cells(0, 98, 2), "─┐") << screen.text();
  EXPECT_EQ(screen.cells(29, 0, 2), "└─") << screen.text();
  EXPECT_EQ(screen.cells(5, 5, 3), "┌ M") << screen.text();
}

class SmallTerminalTest : public HeadlessTest {
 protected:
  SmallTerminalTest() : HeadlessTest(12, 40) {}
};

TEST_F(SmallTerminalTest, PopupGeometryIsClampedIntoTheScreen) {
  struct Case {
    int lines, columns, atx, aty;
  };
  for (const Case& c :
       {Case{12, 60, 10, 2}, Case{40, 200, -5, -3}, Case{0, -4, 100, 100}, Case{19, 70, -15, -3}}) {
    auto popup = make_form<Popup>(FormOptions{
        .name = "p", .lines = c.lines, .columns = c.columns, .show_atx = c.atx, .show_aty = c.aty});
    popup->add<Pager>({}, std::vector<std::string>{"text"});
    EXPECT_GE(popup->show_atx, 0);
    EXPECT_GE(popup->show_aty, 0);
    EXPECT_GE(popup->lines, 3);
    EXPECT_GE(popup->columns, 10);
    EXPECT_LE(popup->show_aty + popup->lines, 12);
    EXPECT_LE(popup->show_atx + popup->columns, 40);
    for (const auto& w : popup->widgets) {
      EXPECT_GE(w->width, 1);
      EXPECT_GE(w->height, 1);
    }
    popup->display();
  }
}

TEST_F(SmallTerminalTest, WidgetsOutsideTheFormAreKeptInside) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.nextrely = 30;
    f.add<Textfield>({.name = "far", .relx = 90, .width = 80});
    f.add<ButtonPress>({.name = "A very long button label", .rely = -20, .relx = -100});
  });
  for (const auto& w : form->widgets) {
    EXPECT_LT(w->rely, 12);
    EXPECT_LT(w->relx, 40);
    EXPECT_LE(w->relx + w->width, 40);
  }
  form->display();
}

}  // namespace
}  // namespace cursesui
