#include "graphical/slot_guard.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <QMessageBox>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/disk/config/structures.h"
#include "core/translator.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

using tevra_installer_qt::run_guarded;

TEST(SlotGuard, AFailureIsLoggedAndShownWithWhatItKnows) {
  struct Case {
    std::function<void()> body;
    std::string shown;
    // Empty: as shown.
    std::string logged;
  };
  const Case cases[] = {
      {[] {
         throw tevra_installer::CommandError("setxkbmap us", 2, {"said", "refused"});
       },
       "command failed with status 2: setxkbmap us\nsaid\nrefused"},
      {[] { throw std::runtime_error("plain"); }, "plain"},
      {[] { throw 7; }, "unknown error"},
      // An error for a person: shown in the page's language, logged in English.
      {[] {
         throw tevra_installer::ConfigException(
             {tevra_installer::deferredtr("No disk is chosen for the layout")});
       },
       "Для разметки не выбран диск", "No disk is chosen for the layout"},
  };
  tevra_installer::Translator::change_locale("ru_RU");
  for (const Case& c : cases) {
    tevra_test::LogSpy log;
    QString text;
    tevra_test::ModalScript script;
    script.then([&](QWidget* modal) {
      text = static_cast<QMessageBox*>(modal)->text();
      tevra_test::press(QMessageBox::Ok)(modal);
    });
    EXPECT_FALSE(run_guarded(nullptr, c.body));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(text.toStdString(), c.shown);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Error: " + (c.logged.empty() ? c.shown : c.logged)});
  }
  tevra_installer::Translator::reset();
  EXPECT_TRUE(run_guarded(nullptr, [] {}));
}
