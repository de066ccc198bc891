#include "graphical/ui/components_dialog.h"

#include <gtest/gtest.h>

#include <thread>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "graphical/components_manager.h"
#include "graphical/elided_text_label.h"
#include "graphical/exclusive_components_manager.h"
#include "tests/graphical/component_test_support.h"
#include "tests/graphical/fake_components_setting.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer_qt;
using tevra_installer::SettingsManager;
using tevra_test::FakeComponentsSetting;
using tevra_test::make_components;
using tevra_test::selected_idents;
using Strings = std::vector<std::string>;

namespace {

class ComponentsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsManager::reset();
    auto [config, tasks] = tevra_installer::ConfigLoader::load();
    SettingsManager::create_systeminfo_setting(config);
    SettingsManager::systeminfo->oem = false;
  }
  void TearDown() override { SettingsManager::reset(); }

  // Marks the first shown row of the open dialog, then leaves it with `leave`.
  static tevra_test::ModalScript::Action check_first_then(std::function<void(QWidget*)> leave) {
    return [leave](QWidget* modal) {
      auto* dialog = static_cast<ComponentsDialog*>(modal);
      dialog->components_manager->check_index(dialog->components_manager->proxy.index(0, 0));
      leave(modal);
    };
  }

  QLabel label_widget;
  ElidedTextLabel label{&label_widget};
  QPushButton button;
  FakeComponentsSetting setting{
      make_components({{.ident = "a"}, {.ident = "b", .selected = true}})};
};

Strings fields(const tevra_installer::ComponentList& list) {
  Strings out;
  for (const auto& c : list)
    out.push_back(c->ident.value() + (c->selected ? "+" : "-") + (c->enabled ? "e" : "d"));
  return out;
}

}  // namespace

TEST_F(ComponentsDialogTest, EveryWayOutButOkPutsTheOpeningListBack) {
  const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> leaves = {
      {"cancel", tevra_test::click("pushButtonCancel")},
      {"escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"close", [](QWidget* w) { w->close(); }},
  };
  for (const auto& [what, leave] : leaves) {
    FakeComponentsSetting setting(
        make_components({{.ident = "a"}, {.ident = "b", .selected = true}}));
    ComponentsDialog dialog("OS components", &label, &button, setting);
    const auto before = dialog.components_manager->model.components();
    tevra_test::ModalScript script;
    script.then(check_first_then(leave));
    dialog.show();
    EXPECT_EQ(script.done(), 1) << what;
    const auto& after = dialog.components_manager->model.components();
    EXPECT_EQ(fields(after), (Strings{"a-e", "b+e"})) << what;
    EXPECT_NE(after[0], before[0]) << what;
    EXPECT_NE(after[0], dialog.components[0]) << what;
    EXPECT_EQ(label.text(), "b") << what;
  }
}

TEST_F(ComponentsDialogTest, OkKeepsTheMarksAndTakesANewSnapshot) {
  ComponentsDialog dialog("OS components", &label, &button, setting);
  tevra_test::ModalScript script;
  script.then(check_first_then(tevra_test::click("pushButtonOk")));
  dialog.show();
  EXPECT_EQ(fields(dialog.components_manager->model.components()), (Strings{"a+e", "b+e"}));
  EXPECT_EQ(fields(dialog.components), (Strings{"a+e", "b+e"}));
  EXPECT_NE(dialog.components[0], dialog.components_manager->model.components()[0]);
  EXPECT_EQ(label.text(), "a, b");

  // A later Cancel goes back to what OK kept. A script acts once per modal
  // widget, so the second opening of the same dialog needs a new one.
  tevra_test::ModalScript again;
  again.then(check_first_then(tevra_test::click("pushButtonCancel")));
  dialog.show();
  EXPECT_EQ(fields(dialog.components_manager->model.components()), (Strings{"a+e", "b+e"}));

  dialog.setup_backend();
  EXPECT_EQ(selected_idents(setting.list), (Strings{"a", "b"}));
}

TEST_F(ComponentsDialogTest, AnExclusiveSettingGetsTheExclusiveManager) {
  ComponentsDialog plain("OS components", &label, &button, setting);
  EXPECT_EQ(dynamic_cast<ExclusiveComponentsManager*>(plain.components_manager.get()), nullptr);
  FakeComponentsSetting exclusive(make_components({{.ident = "a"}}), true);
  ComponentsDialog single("OS components", &label, &button, exclusive);
  EXPECT_NE(dynamic_cast<ExclusiveComponentsManager*>(single.components_manager.get()), nullptr);
}

// A list with nothing to show opens no dialog: its button says why instead.
TEST_F(ComponentsDialogTest, NothingToChooseLeavesTheButtonDisabledWithAHint) {
  struct Case {
    const char* name;
    tevra_installer::ComponentList components;
    bool enabled;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"hidden only", make_components({{.ident = "a", .visible = false}}), false},
      {"one shown", make_components({{.ident = "a"}}), true},
  };
  for (const Case& c : cases) {
    QPushButton opener;
    FakeComponentsSetting offered(c.components);
    ComponentsDialog dialog("Additional OS settings", &label, &opener, offered);
    EXPECT_EQ(opener.isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(opener.toolTip().isEmpty(), c.enabled) << c.name;
    if (!c.enabled) {
      EXPECT_EQ(opener.toolTip(),
                "There is nothing to choose here: the configuration offers none.");
    }
  }
}

TEST_F(ComponentsDialogTest, LoadsOnItsOwnThreadOnlyInOemMode) {
  {
    ComponentsDialog dialog("OS components", &label, &button, setting);
    EXPECT_FALSE(dialog.loader.isRunning());
  }
  EXPECT_EQ(setting.loads, 0);

  SettingsManager::systeminfo->oem = true;
  std::atomic<bool> release = false;
  setting.on_load = [&] {
    while (!release)
      std::this_thread::yield();
    setting.list[0]->selected = true;
  };
  ComponentsDialog dialog("OS components", &label, &button, setting);
  // While loading, the list shows a copy and the dialog does not open.
  EXPECT_FALSE(button.isEnabled());
  EXPECT_NE(dialog.components_manager->model.components()[0], setting.list[0]);
  tevra_test::ModalScript script;
  script.then(tevra_test::click("pushButtonOk"));
  dialog.show();
  EXPECT_EQ(script.done(), 0);

  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.isEnabled(); }, 5000));
  EXPECT_EQ(setting.loads, 1);
  EXPECT_NE(setting.load_thread, std::this_thread::get_id());
  EXPECT_EQ(dialog.components_manager->model.components()[0], setting.list[0]);
  EXPECT_EQ(label.text(), "a, b");
}

TEST_F(ComponentsDialogTest, SetupBackendWaitsForTheLoaderAndKeepsWhatItLoaded) {
  SettingsManager::systeminfo->oem = true;
  setting.on_load = [&] { setting.list[0]->selected = true; };
  ComponentsDialog dialog("OS components", &label, &button, setting);
  dialog.setup_backend();
  EXPECT_EQ(selected_idents(setting.list), (Strings{"a", "b"}));
  EXPECT_TRUE(button.isEnabled());
}

TEST_F(ComponentsDialogTest, AFailedLoadIsShownAndTheDialogOpensAgain) {
  SettingsManager::systeminfo->oem = true;
  setting.on_load = [] { throw std::runtime_error("task tool failed"); };
  tevra_test::ModalScript script;
  QString shown;
  script.then([&](QWidget* modal) {
    shown = static_cast<QMessageBox*>(modal)->text();
    tevra_test::press(QMessageBox::Ok)(modal);
  });
  ComponentsDialog dialog("OS components", &label, &button, setting);
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.isEnabled(); }, 5000));
  EXPECT_TRUE(shown.contains("task tool failed")) << shown.toStdString();
  EXPECT_EQ(fields(dialog.components_manager->model.components()), (Strings{"a-e", "b+e"}));
}

TEST_F(ComponentsDialogTest, RetranslateTitlesTheWindowAndRewritesTheSummary) {
  ComponentsDialog dialog("Additional OS settings", &label, &button, setting);
  label.set_text("stale");
  dialog.retranslate("ru_RU");
  EXPECT_EQ(dialog.windowTitle(), "Additional OS settings");
  EXPECT_EQ(label.text(), "b");
}

TEST(ComponentsDialogGeometry, WithoutWindowManagerTopIsFixedAndHeightAtLeast400) {
  EXPECT_EQ(ComponentsDialog::geometry_without_window_manager(QRect(10, 50, 300, 300)),
            QRect(10, 115, 300, 400));
  EXPECT_EQ(ComponentsDialog::geometry_without_window_manager(QRect(10, 50, 300, 520)),
            QRect(10, 115, 300, 520));
}
