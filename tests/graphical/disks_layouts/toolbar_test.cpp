#include "graphical/disks_layouts/toolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QTranslator>

namespace tevra_installer_qt {
namespace {

constexpr ItemAction kAll[] = {ItemAction::Create_device,    ItemAction::Reset_state,
                               ItemAction::Create_partition, ItemAction::Edit_partition,
                               ItemAction::Delete_partition, ItemAction::Edit_device,
                               ItemAction::Clear_device};

std::vector<ItemAction> visible(const Toolbar& toolbar) {
  std::vector<ItemAction> shown;
  for (ItemAction id : kAll) {
    if (toolbar.action(id)->isVisible())
      shown.push_back(id);
  }
  return shown;
}

TEST(Toolbar, ActionsInOrderWithTextsAndASeparator) {
  Toolbar toolbar;
  const auto actions = toolbar.actions();
  ASSERT_EQ(actions.size(), 8);
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[0], toolbar.action(ItemAction::Create_device));
  EXPECT_EQ(actions[7], toolbar.action(ItemAction::Clear_device));
  EXPECT_EQ(toolbar.action(ItemAction::Reset_state)->text(), "Clear changes");
  EXPECT_EQ(toolbar.action(ItemAction::Clear_device)->text(), "Clear disk layout");
  EXPECT_EQ(visible(toolbar).size(), 7u);
}

TEST(Toolbar, ShowsTheGivenActionsAndAlwaysClearChanges) {
  Toolbar toolbar;
  toolbar.set_available_actions({});
  EXPECT_EQ(visible(toolbar), std::vector<ItemAction>{ItemAction::Reset_state});

  toolbar.set_available_actions({ItemAction::Edit_device, ItemAction::Clear_device});
  EXPECT_EQ(visible(toolbar),
            (std::vector<ItemAction>{ItemAction::Reset_state, ItemAction::Edit_device,
                                     ItemAction::Clear_device}));

  toolbar.set_available_actions({ItemAction::Create_device, ItemAction::Reset_state});
  EXPECT_EQ(visible(toolbar),
            (std::vector<ItemAction>{ItemAction::Create_device, ItemAction::Reset_state}));
}

TEST(Toolbar, OwnerStateSurvivesVisibilityAndTexts) {
  Toolbar toolbar;
  QAction* reset = toolbar.action(ItemAction::Reset_state);
  reset->setEnabled(false);
  int triggered = 0;
  QObject::connect(toolbar.action(ItemAction::Edit_device), &QAction::triggered,
                   [&] { ++triggered; });
  toolbar.set_available_actions({});
  toolbar.retranslate();
  toolbar.set_available_actions({ItemAction::Edit_device});
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_EQ(toolbar.action(ItemAction::Reset_state), reset);
  toolbar.action(ItemAction::Edit_device)->trigger();
  EXPECT_EQ(triggered, 1);
}

#ifdef TEVRA_QT_TRANSLATIONS_DIR
TEST(Toolbar, RetranslateTakesTheInstalledCatalogue) {
  Toolbar toolbar;
  QTranslator russian;
  ASSERT_TRUE(russian.load("tevra_installer_qt_ru", TEVRA_QT_TRANSLATIONS_DIR));
  QCoreApplication::installTranslator(&russian);
  toolbar.retranslate();
  QCoreApplication::removeTranslator(&russian);
  EXPECT_EQ(toolbar.action(ItemAction::Reset_state)->text(), "Отменить изменения");
  toolbar.retranslate();
  EXPECT_EQ(toolbar.action(ItemAction::Reset_state)->text(), "Clear changes");
}
#endif

}  // namespace
}  // namespace tevra_installer_qt
