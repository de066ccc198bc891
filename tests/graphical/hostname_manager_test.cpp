#include "graphical/hostname_manager.h"

#include <QLineEdit>
#include <QSignalSpy>

#include "core/settings/hostname.h"
#include "core/settings/manager.h"
#include "tests/graphical/settings_pages_test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer_qt::HostnameManager;

using HostnameManagerTest = tevra_test::ShippedSettingsTest;

TEST_F(HostnameManagerTest, ReadSettingsFillsTheEditAndReportsOnce) {
  SettingsManager::hostname->hostname = "tevra-pc";
  QLineEdit edit;
  HostnameManager manager(&edit);
  QSignalSpy errors(&manager, &HostnameManager::error);
  QSignalSpy oks(&manager, &HostnameManager::noerror);
  manager.read_settings();
  EXPECT_EQ(edit.text(), "tevra-pc");
  EXPECT_EQ(edit.placeholderText(), "tevra-pc");
  // The text changed: the change and the explicit check both report.
  EXPECT_EQ(oks.count(), 2);
  manager.read_settings();
  EXPECT_EQ(oks.count(), 3);
  EXPECT_EQ(oks.last().at(0).toString(), "hostname");
  EXPECT_EQ(errors.count(), 0);
}

TEST_F(HostnameManagerTest, AnInvalidNameTurnsPinkAndIsReportedAtEveryChange) {
  QLineEdit edit;
  const QPalette form_palette = edit.palette();
  HostnameManager manager(&edit);
  QSignalSpy errors(&manager, &HostnameManager::error);
  QSignalSpy oks(&manager, &HostnameManager::noerror);
  edit.setText(" bad name");
  edit.setText(" bad name!");
  ASSERT_EQ(errors.count(), 2);
  EXPECT_EQ(errors.last().at(0).toString(), "hostname");
  EXPECT_EQ(errors.last().at(1).toString(), "invalid hostname");
  EXPECT_EQ(edit.palette().color(QPalette::Base), QColor("#FFCCCC"));
  edit.setText("good");
  EXPECT_EQ(oks.count(), 1);
  EXPECT_EQ(edit.palette(), form_palette);

  // Written as typed, blanks and emptiness included.
  edit.setText("");
  EXPECT_EQ(errors.count(), 3);
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::hostname->hostname, "");
  edit.setText(" x ");
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::hostname->hostname, " x ");
}
