#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/archives.h"
#include "core/settings/components.h"
#include "core/settings/tasks.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

class DerivedTasksSetting : public TasksSetting {
 public:
  using TasksSetting::TasksSetting;
};

// A setting whose loading fails, as a task check does on output it cannot read.
class FailingSetting : public TasksSetting {
 public:
  FailingSetting() : TasksSetting({}) {}
  void load_components() override { throw TaskOutputError("broken output"); }
};

ArchiveList one_archive() {
  return {std::make_shared<Archive>(ComponentId("a"), "a", "", true, true, true,
                                    std::vector<ComponentId>{}, "/a.tar.gz", std::nullopt)};
}

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(ComponentsSetting, TrycastReturnsTheSettingItselfOrNamesBothClasses) {
  TasksSetting tasks({});
  ArchivesSetting archives(one_archive());
  DerivedTasksSetting derived(TaskList{});
  ComponentsSetting& as_tasks = tasks;
  ComponentsSetting& as_archives = archives;
  ComponentsSetting& as_derived = derived;

  EXPECT_EQ(&as_tasks.trycast<TasksSetting>(), &tasks);
  EXPECT_EQ(&as_tasks.trycast<ComponentsSetting>(), &as_tasks);
  EXPECT_EQ(&as_archives.trycast<ArchivesSetting>(), &archives);
  EXPECT_EQ(&as_derived.trycast<TasksSetting>(), &derived);
  const ComponentsSetting& constant = tasks;
  EXPECT_EQ(&constant.trycast<TasksSetting>(), &tasks);

  EXPECT_EQ(message_of([&] { as_tasks.trycast<ArchivesSetting>(); }),
            "Expected tevra_installer::ArchivesSetting instance, got "
            "tevra_installer::TasksSetting instance");
  EXPECT_EQ(message_of([&] { as_archives.trycast<TasksSetting>(); }),
            "Expected tevra_installer::TasksSetting instance, got "
            "tevra_installer::ArchivesSetting instance");
  EXPECT_EQ(message_of([&] { as_tasks.trycast<DerivedTasksSetting>(); }),
            "Expected (anonymous namespace)::DerivedTasksSetting instance, got "
            "tevra_installer::TasksSetting instance");
}

TEST(ComponentsSetting, SettersRefuseComponentsOfAnotherClass) {
  TasksSetting tasks({});
  ArchivesSetting archives(one_archive());
  const ComponentList archive_list = archives.components();
  EXPECT_EQ(message_of([&] { tasks.set_components(archive_list); }),
            "Expected tevra_installer::Task instance, got tevra_installer::Archive instance");
  EXPECT_TRUE(tasks.tasks.empty());
  auto task = std::make_shared<Task>(ComponentId("t"), "t", "", true, true, true,
                                     std::vector<ComponentId>{});
  EXPECT_EQ(message_of([&] { archives.set_components({task}); }),
            "Expected tevra_installer::Archive instance, got tevra_installer::Task instance");
  EXPECT_EQ(archives.components(), archive_list);
}

TEST(ComponentsSetting, TryLoadComponentsTurnsAnErrorIntoItsMessage) {
  tevra_test::LogSpy log;
  FailingSetting failing;
  EXPECT_EQ(try_load_components(failing), "broken output");
  EXPECT_FALSE(failing.is_components_loaded());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Loading the components failed: broken output"});

  ArchivesSetting archives(one_archive());
  EXPECT_EQ(try_load_components(archives), std::nullopt);
}
