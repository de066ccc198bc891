/*
 * Checks the button that shows the current keyboard group and moves to the next one on a click.
 * The switcher gets its keyboard from a factory, here one that returns a fake whose state lives in
 * Groups, so a test can change or break the keyboard behind the switcher's back. The tests call
 * display() themselves and so need not wait for the timer.
 */
#include "graphical/layout_switcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QPushButton>
#include <QTimer>

using tevra_installer_qt::LayoutSwitcher;
using tevra_installer_qt::XKeyboard;

namespace {

// The groups of a keyboard, shared with the test after the switcher took the
// object; `opened` counts new keyboard objects.
struct Groups {
  std::vector<std::string> names = {"English (US)", "Russian", "German"};
  int active = 0;
  int count_override = -1;
  bool broken = false;
  int opened = 0;
};

class FakeKeyboard : public XKeyboard {
 public:
  explicit FakeKeyboard(Groups& groups) : groups_(groups) {}
  int group_num() const override {
    check();
    return groups_.active;
  }
  void set_group_num(int group) override {
    check();
    groups_.active = group;
  }
  int groups_count() const override {
    check();
    return groups_.count_override >= 0 ? groups_.count_override
                                       : static_cast<int>(groups_.names.size());
  }
  std::string group_name() const override {
    check();
    return groups_.names.at(groups_.active);
  }

 private:
  void check() const {
    if (groups_.broken)
      throw std::runtime_error("X keyboard failed");
  }
  Groups& groups_;
};

// The factory keeps a pointer to this object, and the switcher uses the button. The switcher is
// declared last so that it is destroyed first, while both are still there.
struct Indicator {
  Indicator() : button("form text") {}
  Groups groups;
  QPushButton button;
  std::unique_ptr<LayoutSwitcher> switcher;

  LayoutSwitcher& make() {
    switcher = std::make_unique<LayoutSwitcher>(&button, [this] {
      ++groups.opened;
      return std::make_unique<FakeKeyboard>(groups);
    });
    return *switcher;
  }
};

}  // namespace

TEST(LayoutSwitcher, AClickGoesToTheNextGroupAndWrapsAfterTheLast) {
  Indicator ind;
  auto& switcher = ind.make();
  EXPECT_EQ(ind.button.text(), "form text");
  EXPECT_EQ(switcher.timer->interval(), 1000);
  EXPECT_TRUE(switcher.timer->isActive());
  ind.button.click();
  EXPECT_EQ(ind.groups.active, 1);
  // The label is the first two letters of the group's name in capitals, so "Russian" gives "RU"; a
  // shorter name gives what it has.
  EXPECT_EQ(ind.button.text(), "RU");
  // The group is changed from outside, and the click starts from it: after 2, the last of three,
  // comes 0.
  ind.groups.active = 2;
  ind.button.click();
  EXPECT_EQ(ind.groups.active, 0);
  EXPECT_EQ(ind.button.text(), "EN");

  ind.groups.names = {"x"};
  ind.button.click();
  EXPECT_EQ(ind.groups.active, 0);
  EXPECT_EQ(ind.button.text(), "X");
}

TEST(LayoutSwitcher, AnIndexPastTheGroupsReloadsAndAFailureShowsEn) {
  Indicator ind;
  auto& switcher = ind.make();
  // Valid groups are 0 to 2. Index 3 makes the switcher open a second keyboard object and go back
  // to group 0.
  ind.groups.active = 3;
  switcher.display();
  EXPECT_EQ(ind.groups.opened, 2);
  EXPECT_EQ(ind.groups.active, 0);
  EXPECT_EQ(ind.button.text(), "EN");

  // A keyboard that throws is not reopened and its group is not touched, so "RU" returns once it
  // answers again.
  ind.groups.active = 1;
  ind.groups.broken = true;
  switcher.display();
  EXPECT_EQ(ind.button.text(), "EN");
  EXPECT_EQ(ind.groups.opened, 2);
  ind.groups.broken = false;
  switcher.display();
  EXPECT_EQ(ind.button.text(), "RU");

  ind.groups.names = {"Russian", ""};
  switcher.display();
  EXPECT_EQ(ind.button.text(), "");

  switcher.load_layouts();
  EXPECT_EQ(ind.groups.opened, 3);
}
