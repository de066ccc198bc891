#include "console/ui/title_widget.h"

#include <gtest/gtest.h>

#include "cursesui/combo_box.h"
#include "cursesui/textfield.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using tevra_test::TestForm;

class TitleWidgetTest : public tevra_test::HeadlessTest {};

using TitledIndex = TitleWidget<cursesui::ComboBox<>>;

TEST_F(TitleWidgetTest, ValueIsHeldUntilTheEntryExistsAndIsTheEntrysAfterwards) {
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
  cursesui::ComboBox<>::Options entry{.values = {"a", "b", "c", "d", "e", "f"}};
  TitledIndex field(*form, {.name = "Zone:"}, {.value = 3, .entry = entry});
  EXPECT_EQ(field.get_value(), 3u);  // before the entry widget exists
  field.set_value(5);
  EXPECT_EQ(field.get_value(), 5u);
  field.build();
  // The held value is not carried over: the entry starts at the option.
  EXPECT_EQ(field.entry_widget->value, 3u);
  EXPECT_EQ(field.get_value(), 3u);
  field.set_value(1);
  EXPECT_EQ(field.entry_widget->value, 1u);
  field.del_value();
  EXPECT_FALSE(field.entry_widget->value);
}

TEST_F(TitleWidgetTest, WithoutAValueItReadsNoneAndDeletingNeedsTheEntry) {
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
  TitledIndex field(*form, {.name = "Zone:"});
  EXPECT_FALSE(field.get_value());
  EXPECT_THROW(field.del_value(), std::logic_error);
}

TEST_F(TitleWidgetTest, LabelAndEntryShareTheRow) {
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [](TestForm& f) {
    f.add<TitleWidget<cursesui::Textfield>>({.name = "Host:", .rely = 2, .relx = 2},
                                            {.begin_entry_at = 10, .value = "tevra"});
  });
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 15), "Host:     tevra");
}

}  // namespace
}  // namespace tevra_installer_console
