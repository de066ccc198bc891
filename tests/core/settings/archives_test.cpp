#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/archives.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

// Archives named a, b, c, ... selected where the pattern has a '1'.
ArchiveList archives(const std::string& selection) {
  ArchiveList list;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const std::string name(1, static_cast<char>('a' + i));
    list.push_back(std::make_shared<Archive>(ComponentId(name), name, "", true, selection[i] == '1',
                                             true, std::vector<ComponentId>{},
                                             "/media/" + name + ".tar.gz", std::nullopt));
  }
  return list;
}

std::string construction_error(const ArchiveList& list) {
  try {
    ArchivesSetting setting(list);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ArchivesSetting, RefusesAnyListWithoutExactlyOneSelectedArchive) {
  struct Case {
    const char* selection;
    const char* error;
  } cases[] = {
      {"", "Archives list can not be empty"},
      {"0", "Exactly one archive should be selected. Selected archives: 0"},
      {"110", "Exactly one archive should be selected. Selected archives: 2"},
      {"111", "Exactly one archive should be selected. Selected archives: 3"},
      {"010", ""},
      {"1", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(construction_error(archives(c.selection)), c.error) << c.selection;
}

TEST(ArchivesSetting, HoldsTheGivenArchivesAndNamesTheSelectedOne) {
  tevra_test::LogSpy log;
  const ArchiveList list = archives("010");
  ArchivesSetting setting(list);
  EXPECT_EQ(setting.selected_archive(), list[1]);
  setting.log_selected();
  EXPECT_EQ(setting.components(), (ComponentList{list.begin(), list.end()}));
  EXPECT_TRUE(setting.exclusive_components());
  EXPECT_TRUE(setting.is_components_loaded());
  setting.load_components();
  EXPECT_TRUE(setting.is_components_loaded());

  // Flags changed in place are not checked again.
  list[0]->selected = true;
  EXPECT_EQ(setting.selected_archive(), list[0]);
  list[0]->selected = false;
  list[1]->selected = false;
  EXPECT_THROW(setting.selected_archive(), std::out_of_range);
  EXPECT_THROW(setting.log_selected(), std::out_of_range);
  EXPECT_EQ(setting.error(), "");
  EXPECT_TRUE(setting.is_valid());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Selected archive is \"/media/b.tar.gz\""});
  EXPECT_EQ(&static_cast<ComponentsSetting&>(setting).trycast<ArchivesSetting>(), &setting);
}

TEST(ArchivesSetting, ARefusedListLeavesTheOldOne) {
  const ArchiveList list = archives("10");
  ArchivesSetting setting(list);
  const ArchiveList none = archives("00");
  try {
    setting.set_components({none.begin(), none.end()});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Exactly one archive should be selected. Selected archives: 0");
  }
  EXPECT_EQ(setting.archives(), list);

  const ArchiveList other = archives("001");
  setting.set_components({other.begin(), other.end()});
  EXPECT_EQ(setting.archives(), other);
  EXPECT_EQ(setting.selected_archive(), other[2]);
}
