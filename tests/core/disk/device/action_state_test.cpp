/*
 * Exercises the record of pending changes that an object keeps: an ordered list of actions, each
 * with a code and the initializer that asked for it. Appending, removing and reattributing change
 * the list, while there_is_action() and has_changes() query it, optionally for one initializer. A
 * code occurs at most once, so appending it again updates the entry in place. Each test starts
 * from a fresh ObjectState.
 */
#include "core/disk/device/action_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/disk/device/object_state.h"

namespace tevra_installer {
namespace {

using Code = ActionCode;
using Init = ActionInitializer;

// Reduces the actions to their codes in recorded order, so that one comparison checks content,
// order and absence of duplicates.
std::vector<Code> codes(const ObjectState& state) {
  std::vector<Code> result;
  for (const auto& action : state.actions())
    result.push_back(action.code());
  return result;
}

TEST(ObjectStateTest, NewStateHasNothing) {
  ObjectState state;
  EXPECT_TRUE(state.actions().empty());
  EXPECT_FALSE(state.has_changes());
  EXPECT_FALSE(state.has_changes(Init::User));
  EXPECT_FALSE(state.has_changes(Init::Config));
  // Codes are tried by number through a cast. The bound is a literal, so a code numbered above 10
  // is not covered until it is raised.
  for (int code = 0; code <= 10; ++code) {
    EXPECT_FALSE(state.there_is_action(static_cast<Code>(code)));
  }
}

// An absent initializer matches whoever recorded the action, while a given one must be equal. An
// action recorded by User is found when asking for nothing or User, but not for Config, so Config
// must count as a real filter and not as "none given".
TEST(ObjectStateTest, InitializerFiltersEvenWhenItIsConfig) {
  struct Case {
    Init recorded;
    std::optional<Init> asked;
    bool expected;
  };
  const Case cases[] = {
      {Init::User, std::nullopt, true},   {Init::User, Init::User, true},
      {Init::User, Init::Config, false},  {Init::Config, std::nullopt, true},
      {Init::Config, Init::Config, true}, {Init::Config, Init::User, false},
  };
  for (const auto& c : cases) {
    ObjectState state;
    state.append_action(Code::To_format, c.recorded);
    EXPECT_EQ(state.there_is_action(Code::To_format, c.asked), c.expected);
    EXPECT_EQ(state.has_changes(c.asked), c.expected);
    // A code that was not recorded is not found, even when the initializer matches.
    EXPECT_FALSE(state.there_is_action(Code::Label_set, c.asked));
  }
}

TEST(ObjectStateTest, DefaultInitializerIsUser) {
  ObjectState state;
  state.append_action(Code::Label_set);
  ASSERT_EQ(state.actions().size(), 1u);
  EXPECT_EQ(state.actions()[0].code(), Code::Label_set);
  EXPECT_EQ(state.actions()[0].initializer(), Init::User);
}

// Mountpoint_set is recorded by Config, then Options_set, then Mountpoint_set again without an
// initializer. The list keeps two entries in their first order, and the first one now belongs to
// User, the default.
TEST(ObjectStateTest, RecordingAgainKeepsPlaceAndTakesNewInitializer) {
  ObjectState state;
  state.append_action(Code::Mountpoint_set, Init::Config);
  state.append_action(Code::Options_set);
  state.append_action(Code::Mountpoint_set);
  EXPECT_EQ(codes(state), (std::vector{Code::Mountpoint_set, Code::Options_set}));
  EXPECT_EQ(state.actions()[0].initializer(), Init::User);

  state.append_action(Code::Options_set, Init::Config);
  EXPECT_EQ(state.actions()[1].initializer(), Init::Config);
  EXPECT_EQ(state.actions().size(), 2u);
}

TEST(ObjectStateTest, RemoveKeepsOrderOfTheRest) {
  ObjectState state;
  // Removing a code that is not recorded does nothing, both on an empty list and, with To_format
  // below, on a filled one.
  state.remove_action(Code::Label_set);
  EXPECT_TRUE(state.actions().empty());

  state.append_action(Code::Mountpoint_set);
  state.append_action(Code::Options_set);
  state.append_action(Code::Label_set);
  state.remove_action(Code::Options_set);
  state.remove_action(Code::To_format);
  EXPECT_EQ(codes(state), (std::vector{Code::Mountpoint_set, Code::Label_set}));
}

// Reattribution touches the actions present at the time and is not remembered. Of the two later
// appends, To_format joins the end as User and Mountpoint_set returns to User in its place, while
// Label_set stays with Config.
TEST(ObjectStateTest, ReattributingAllActions) {
  ObjectState state;
  state.append_action(Code::Mountpoint_set);
  state.append_action(Code::Label_set);
  state.set_all_actions_initializer(Init::Config);
  EXPECT_EQ(codes(state), (std::vector{Code::Mountpoint_set, Code::Label_set}));
  EXPECT_FALSE(state.has_changes(Init::User));
  EXPECT_TRUE(state.has_changes(Init::Config));

  state.append_action(Code::To_format);
  state.append_action(Code::Mountpoint_set);
  EXPECT_EQ(codes(state), (std::vector{Code::Mountpoint_set, Code::Label_set, Code::To_format}));
  EXPECT_EQ(state.actions()[0].initializer(), Init::User);
  EXPECT_EQ(state.actions()[1].initializer(), Init::Config);
  EXPECT_EQ(state.actions()[2].initializer(), Init::User);

  // Applying the changes on this state does not clear its list: the three actions are still there
  // afterwards.
  state.apply_changes();
  EXPECT_EQ(state.actions().size(), 3u);
}

// The code is printed with its "ActionCode." prefix but the initializer without one, and an absent
// initializer reads "None".
TEST(ActionStateTest, TextForm) {
  EXPECT_EQ(ActionState(Code::Device_table_changed, Init::Config).to_string(),
            "code=ActionCode.Device_table_changed initializer=Config");
  EXPECT_EQ(ActionState(Code::Label_set, Init::User).to_string(),
            "code=ActionCode.Label_set initializer=User");
  EXPECT_EQ(ActionState(Code::New_partition, std::nullopt).to_string(),
            "code=ActionCode.New_partition initializer=None");
}

}  // namespace
}  // namespace tevra_installer
