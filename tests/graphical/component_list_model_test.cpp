/*
 * Drives a ComponentListModel without a view and checks what it shows of its components and how
 * checking a row changes them. The tests fill the model from make_components and often keep the
 * list, whose pointers the model shares, so a selection made through the model can be read back
 * from it. Where the signals matter, a SignalLog is attached after the model is filled, so that it
 * holds only the events of the calls under test.
 */
#include "graphical/component_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "core/translator.h"
#include "tests/graphical/component_test_support.h"

using tevra_installer_qt::ComponentListModel;
using tevra_test::make_components;
using tevra_test::selected_idents;
using Strings = std::vector<std::string>;

namespace {

// Records the model's change signals in the order they come.
struct SignalLog {
  // The connections capture this and have no context object to end them, so the log has to stay in
  // place and outlive the model's last signal. The tests declare it after the model and emit
  // nothing once it is gone.
  explicit SignalLog(ComponentListModel& model) {
    QObject::connect(
        &model, &ComponentListModel::dataChanged,
        [this](const QModelIndex& index, const QModelIndex& last, const QVector<int>& roles) {
          // Every change has to cover a single row and name the check state alone; that is why one
          // row number is enough to describe it in events.
          EXPECT_EQ(index, last);
          EXPECT_EQ(roles, QVector<int>{Qt::CheckStateRole});
          events.push_back("data " + std::to_string(index.row()));
        });
    QObject::connect(&model, &ComponentListModel::checked_components_changed,
                     [this] { events.push_back("checked"); });
    QObject::connect(&model, &ComponentListModel::modelReset,
                     [this] { events.push_back("reset"); });
  }
  Strings events;
};

}  // namespace

TEST(ComponentListModel, ShowsTheComponentsItHoldsWithoutCopyingThem) {
  ComponentListModel model;
  // Attached while the model is still empty, so it also follows the filling and the emptying
  // below; in Fatal mode a broken model rule ends the program instead of failing one test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(model.checked_names().isEmpty());

  auto list = make_components({{.ident = "a", .desc = "desc"}, {.ident = "b", .selected = true}});
  model.set_components(list);
  ASSERT_EQ(model.rowCount(), 2);
  // Compares pointers, not contents: the model holds the same object as the list, which the change
  // through list[0] further down relies on.
  EXPECT_EQ(model.components()[0], list[0]);
  EXPECT_EQ(model.data(model.index(0)).toString(), "a (desc)");
  EXPECT_EQ(model.data(model.index(1)).toString(), "b");
  EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), "");
  EXPECT_EQ(model.data(model.index(1), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(model.index(0), Qt::UserRole).value<tevra_installer::ComponentPtr>(),
            list[0]);
  for (int role : {int(Qt::DisplayRole), int(Qt::CheckStateRole), int(Qt::UserRole)})
    EXPECT_FALSE(model.data(QModelIndex(), role).isValid());
  for (int role : {int(Qt::EditRole), int(Qt::DecorationRole)})
    EXPECT_FALSE(model.data(model.index(0), role).isValid());

  // A change made elsewhere shows at the next question.
  list[0]->selected = true;
  EXPECT_EQ(model.data(model.index(0), Qt::CheckStateRole).toInt(), Qt::Checked);

  model.set_components({});
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ComponentListModel, FlagsFollowEnabledAndNeverOfferACheckBox) {
  ComponentListModel model;
  model.set_components(make_components({{.ident = "a"}, {.ident = "b", .enabled = false}}));
  // Qt::ItemIsUserCheckable is missing although the model answers Qt::CheckStateRole, so a
  // standard view shows the state but does not toggle it by itself.
  EXPECT_EQ(model.flags(model.index(0)),
            Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
  EXPECT_EQ(model.flags(model.index(1)), Qt::NoItemFlags);
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
}

TEST(ComponentListModel, SetDataTakesOnlyTheCheckStateAndAlwaysSignals) {
  ComponentListModel model;
  auto list = make_components({{.ident = "a"}});
  model.set_components(list);
  SignalLog log(model);
  // Without a role setData means Qt::EditRole, which is refused with no signal and no change.
  EXPECT_FALSE(model.setData(model.index(0), Qt::Checked));
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(list[0]->selected);
  // The row is already checked, yet both signals come again.
  EXPECT_TRUE(model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole));
  // Only Qt::Checked selects; a partial check counts as unchecked and clears the component.
  EXPECT_TRUE(model.setData(model.index(0), Qt::PartiallyChecked, Qt::CheckStateRole));
  EXPECT_FALSE(list[0]->selected);
  EXPECT_EQ(log.events, (Strings{"data 0", "checked", "data 0", "checked", "data 0", "checked"}));
}

TEST(ComponentListModel, CheckIndexFollowsDependenciesDepthFirst) {
  struct Case {
    const char* what;
    std::vector<tevra_test::ComponentSpec> specs;
    Strings selected;
    Strings events;
  };
  // In each case row 0 is checked, and every row reached adds a "data" and a "checked" event
  // before the next row follows. A disabled dependency is neither checked nor followed, so in the
  // second case c stays clear behind b. In the cycle a and b signal once each. Of two rows with
  // the ident d the later one is taken, hence "data 2" and no "data 1".
  const std::vector<Case> cases = {
      {"a chain",
       {{.ident = "a", .dependencies = {"b"}},
        {.ident = "b", .dependencies = {"c"}},
        {.ident = "c"}},
       {"a", "b", "c"},
       {"data 0", "checked", "data 1", "checked", "data 2", "checked"}},
      {"a disabled link stops the walk",
       {{.ident = "a", .dependencies = {"b"}},
        {.ident = "b", .enabled = false, .dependencies = {"c"}},
        {.ident = "c"}},
       {"a"},
       {"data 0", "checked"}},
      {"a cycle ends",
       {{.ident = "a", .dependencies = {"b"}}, {.ident = "b", .dependencies = {"a"}}},
       {"a", "b"},
       {"data 0", "checked", "data 1", "checked"}},
      {"a hidden dependency is checked",
       {{.ident = "a", .dependencies = {"h"}}, {.ident = "h", .visible = false}},
       {"a", "h"},
       {"data 0", "checked", "data 1", "checked"}},
      {"a shared ident reaches the later row",
       {{.ident = "a", .dependencies = {"d"}}, {.ident = "d"}, {.ident = "d"}},
       {"a", "d"},
       {"data 0", "checked", "data 2", "checked"}},
      {"an unknown ident is skipped",
       {{.ident = "a", .dependencies = {"missing", "b"}}, {.ident = "b"}},
       {"a", "b"},
       {"data 0", "checked", "data 1", "checked"}},
  };
  for (const auto& c : cases) {
    ComponentListModel model;
    auto list = make_components(c.specs);
    model.set_components(list);
    SignalLog log(model);
    model.check_index(model.index(0));
    EXPECT_EQ(selected_idents(list), c.selected) << c.what;
    EXPECT_EQ(log.events, c.events) << c.what;
    // selected_idents gives "d" whichever of the two rows is selected, so the earlier row is
    // checked by itself.
    if (std::string(c.what) == "a shared ident reaches the later row") {
      EXPECT_FALSE(list[1]->selected);
    }
  }
}

TEST(ComponentListModel, CheckIndexUnchecksAloneAndLeavesDisabledRowsAlone) {
  ComponentListModel model;
  auto list = make_components({{.ident = "a", .selected = true, .dependencies = {"b"}},
                               {.ident = "b", .selected = true},
                               {.ident = "c", .enabled = false, .selected = true},
                               {.ident = "d", .enabled = false}});
  model.set_components(list);
  SignalLog log(model);
  // Rows 2 and 3 are disabled, one selected and one not, so neither direction of the toggle gets
  // through.
  model.check_index(model.index(2));
  model.check_index(model.index(3));
  EXPECT_TRUE(log.events.empty());
  // Unchecking does not follow dependencies: b stays selected although a, which was checked,
  // depends on it.
  model.check_index(model.index(0));
  EXPECT_EQ(selected_idents(list), (Strings{"b", "c"}));
}

TEST(ComponentListModel, ExclusiveCheckKeepsOneAmongEnabledVisibleRowsWithOneReset) {
  ComponentListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto list = make_components({{.ident = "a", .selected = true},
                               {.ident = "b"},
                               {.ident = "c", .selected = true},
                               {.ident = "off", .enabled = false, .selected = true},
                               {.ident = "hidden", .selected = true, .visible = false}});
  model.set_components(list);
  SignalLog log(model);
  // Checking b clears a and c, while the disabled and the hidden row keep their selection. The
  // whole change is announced by one reset, with no "data" or "checked" events.
  model.check_index_exclusively(model.index(1));
  EXPECT_EQ(selected_idents(list), (Strings{"b", "off", "hidden"}));
  EXPECT_EQ(log.events, Strings{"reset"});

  // A hidden row can still be the one chosen: b is cleared and row 4 stays selected.
  model.check_index_exclusively(model.index(4));
  EXPECT_EQ(selected_idents(list), (Strings{"off", "hidden"}));
  // For a disabled row nothing changes, so the hidden row keeps its selection too.
  model.check_index_exclusively(model.index(3));
  EXPECT_EQ(selected_idents(list), (Strings{"off", "hidden"}));
}

TEST(ComponentListModel, QueriesLeaveHiddenComponentsOutOfTheNames) {
  ComponentListModel model;
  model.set_components(make_components({{.ident = "1", .selected = true, .name = "Beta"},
                                        {.ident = "2", .selected = true, .name = "alpha"},
                                        {.ident = "3", .name = "Gamma"},
                                        {.ident = "4", .selected = true, .name = "Alpha"},
                                        {.ident = "5", .selected = true, .visible = false}}));
  // Four of the five are selected; the hidden one counts here but not among the showable ones or
  // in the names.
  EXPECT_EQ(model.checked_components().size(), 4u);
  EXPECT_EQ(model.showable_checked_components().size(), 3u);
  // The order is by character code, not alphabetical: capitals come before small letters, so
  // "Beta" stands before "alpha".
  EXPECT_EQ(model.checked_names(), (QStringList{"Alpha", "Beta", "alpha"}));
}

// The system archive the run script names "Base system" reads in the page's
// language.
TEST(ComponentListModel, TheBaseSystemReadsInThePageLanguage) {
  const std::pair<const char*, QString> cases[] = {{"en_US", "Base system"},
                                                   {"ru_RU", "Базовая система"}};
  // Built once, before any locale is set, so the Russian name can only come from format_name
  // looking it up at the time of the call.
  const tevra_installer::Component base(tevra_installer::ComponentId("base"), "Base system", "", "",
                                        true, true, true, {});
  for (const auto& [locale, shown] : cases) {
    tevra_installer::Translator::change_locale(locale);
    EXPECT_EQ(ComponentListModel::format_name(base), shown) << locale;
  }
  // The locale is shared by the whole program; without the reset, later tests would run in
  // Russian.
  tevra_installer::Translator::reset();
}
