#include "boot_menu/ui/hotkeys_widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/translator.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using ::testing::ElementsAre;

class HotkeysWidgetTest : public tevra_test::HeadlessTest {
 protected:
  ~HotkeysWidgetTest() override { tv::Translator::reset(); }
  HotkeysWidget& make() {
    form_ = cursesui::make_form<tevra_test::TestForm>(cursesui::FormOptions{}, nullptr);
    return form_->add<HotkeysWidget>();
  }
  std::unique_ptr<tevra_test::TestForm> form_;
};

TEST_F(HotkeysWidgetTest, EnglishLinesAreMeasuredInCharacters) {
  tv::Translator::change_locale("en_US");
  auto& keys = make();
  EXPECT_THAT(keys.values, ElementsAre("F2 - Change language", "F10 - Shutdown",
                                       "↓ - Down | ↑ - Up | ENTER, SPACE - Execute"));
  // The arrows line is 46 bytes but 42 characters.
  EXPECT_EQ(keys.calculate_area_needed(), (Area{3, 43}));
  EXPECT_FALSE(keys.editable);
  keys.retranslate();
  EXPECT_EQ(keys.values.size(), 3u);
  keys.values.clear();
  EXPECT_EQ(keys.calculate_area_needed(), (Area{0, 0}));
}

TEST_F(HotkeysWidgetTest, TranslatedLanguageKeyKeepsTheEnglishWords) {
  tv::Translator::change_locale("ru_RU");
  auto& keys = make();
  const std::string change = tv::translate("Change language");
  ASSERT_NE(change, "Change language");
  EXPECT_EQ(keys.values[0], "F2 - " + change + " (Change language)");
  EXPECT_EQ(keys.values[1], "F10 - " + tv::translate("Shutdown"));
  tv::Translator::change_locale("en_US");
  keys.retranslate();
  EXPECT_EQ(keys.values[0], "F2 - Change language");
}

}  // namespace
}  // namespace tevra_installer_launcher
