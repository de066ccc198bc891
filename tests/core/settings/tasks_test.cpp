#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/settings/tasks.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

TaskPtr task(const std::string& ident, bool selected = false, bool enabled = true) {
  return std::make_shared<Task>(ComponentId(ident), ident, "", enabled, selected, true,
                                std::vector<ComponentId>{});
}

// A stub task tool whose tasks named "inst-..." have one installed package
// ("pkg") and all others one that is missing.
class TasksSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_.add("tasksel",
             "case \"$2\" in inst-*) echo pkg ;; broken) printf '\\377\\n' ;; *) echo other ;; "
             "esac");
  }
  tevra_test::StubBin bin_;
};

}  // namespace

TEST_F(TasksSettingTest, DefaultsAndAnUnavailableRepository) {
  TasksSetting setting({});
  EXPECT_TRUE(setting.is_valid());
  EXPECT_EQ(setting.error(), "");
  EXPECT_TRUE(setting.installedpkgs.empty());
  EXPECT_FALSE(setting.is_components_loaded());
  EXPECT_FALSE(setting.exclusive_components());

  Translator::change_locale("ru");
  TasksSetting broken({}, false, std::set<std::string>{"pkg"});
  EXPECT_FALSE(broken.is_valid());
  EXPECT_EQ(broken.error(), "Repository unavailable");  // untranslated until shown
  EXPECT_EQ(broken.installedpkgs, std::set<std::string>{"pkg"});
  Translator::reset();
}

TEST_F(TasksSettingTest, LoadingLocksInstalledTasksAndUnchoosesTheOthers) {
  auto installed = task("inst-base", false, true);
  auto chosen_missing = task("office", true, false);
  auto missing = task("games", false, true);
  TasksSetting setting({installed, chosen_missing, missing}, true, std::set<std::string>{"pkg"});
  setting.load_components();
  EXPECT_TRUE(setting.is_components_loaded());
  EXPECT_TRUE(installed->selected);
  EXPECT_FALSE(installed->enabled);
  EXPECT_FALSE(chosen_missing->selected);
  EXPECT_FALSE(chosen_missing->enabled);  // kept as it was
  EXPECT_FALSE(missing->selected);
  EXPECT_TRUE(missing->enabled);
  EXPECT_EQ(setting.components(), (ComponentList{installed, chosen_missing, missing}));

  // A new list after loading keeps its flags and the loaded state.
  auto fresh = task("inst-new", false, true);
  setting.set_components({fresh});
  EXPECT_TRUE(setting.is_components_loaded());
  EXPECT_FALSE(fresh->selected);
  EXPECT_EQ(setting.tasks, TaskList{fresh});
}

TEST_F(TasksSettingTest, AFailingCheckStopsLoadingHalfWay) {
  auto first = task("inst-a");
  auto last = task("inst-b");
  TasksSetting setting({first, task("broken"), last}, true, std::set<std::string>{"pkg"});
  EXPECT_THROW(setting.load_components(), TaskOutputError);
  EXPECT_FALSE(setting.is_components_loaded());
  EXPECT_TRUE(first->selected);
  EXPECT_FALSE(last->selected);
}

TEST_F(TasksSettingTest, SelectedTasksAddTheAddOns) {
  using Names = std::vector<std::string>;
  struct Case {
    Names chosen;
    Names expected;
  } cases[] = {
      {{}, {}},
      {{"zud-client", "Qim"}, {"Qim", "qim-zud-client", "zud-client"}},
      {{"zud-client"}, {"zud-client"}},
      {{"Qim"}, {"Qim"}},
      {{"zud-client", "zud-server", "Qim"},
       {"Qim", "qim-zud-client", "qim-zud-server", "zud-client", "zud-server"}},
      {{"zud-server", "Qim"}, {"Qim", "qim-zud-server", "zud-server"}},
      {{"qim-zud-client", "zud-client", "Qim"}, {"Qim", "qim-zud-client", "zud-client"}},
      {{"office", "office"}, {"office"}},
  };
  for (const auto& c : cases) {
    TaskList tasks{task("unchosen")};
    for (const auto& name : c.chosen)
      tasks.push_back(task(name, true));
    EXPECT_EQ(TasksSetting(tasks).selected_tasks(), c.expected) << testing::PrintToString(c.chosen);
  }
}

TEST_F(TasksSettingTest, LogLineNamesTheChosenTasksInListOrder) {
  tevra_test::LogSpy log;
  TasksSetting({}).log_selected();
  TasksSetting({task("office", true), task("games"), task("zud-client", true), task("Qim", true),
                task("office", true)})
      .log_selected();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Selected tasks are \"\"",
                                      "Selected tasks are \"office, zud-client, Qim, office\""}));
}
