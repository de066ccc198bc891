#include "oem_tool/main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <vector>

#include "tests/support/test_support.h"

namespace tevra_installer_qt_oem_integration {
namespace {

using tevra_installer::TevraEdition;

// Records what the entry asked and showed.
struct Recorder {
  std::vector<QString> boxes;
  bool edition_asked = false;
  std::vector<TevraEdition> probed;
  bool window_made = false;
};

OemToolEnv fake_env(Recorder& r, unsigned uid, std::string edition, bool probe_answer) {
  return {
      .uid = [uid] { return uid; },
      .get_lang = [] { return std::string("en_US.UTF-8"); },
      .get_edition =
          [&r, edition] {
            r.edition_asked = true;
            return edition;
          },
      .has_max_mic =
          [&r, probe_answer](TevraEdition e) {
            r.probed.push_back(e);
            return probe_answer;
          },
      .make_window =
          [&r] {
            r.window_made = true;
            QTimer::singleShot(0, [] { qApp->exit(3); });
            return std::make_unique<QWidget>();
          },
      .show_critical = [&r](const QString& title, const QString&) { r.boxes.push_back(title); },
  };
}

class OemToolEntryTest : public ::testing::Test {
 protected:
  int run(const OemToolEnv& env) {
    char name[] = "tevra-installer-qt-oem-integration";
    char* argv[] = {name, nullptr};
    int argc = 1;
    return run_oem_tool(argc, argv, env);
  }
  tevra_test::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
};

// Both catalogues hold "Unprivileged user": the installer's own wins.
TEST_F(OemToolEntryTest, TheInstallersCatalogueComesBeforeQtsOwn) {
  char name[] = "tevra-installer-qt-oem-integration";
  char* argv[] = {name, nullptr};
  int argc = 1;
  QApplication app(argc, argv);
  install_translations(app, "ru_RU", OEM_TEST_CATALOGUES, OEM_TEST_CATALOGUES);
  EXPECT_EQ(QCoreApplication::translate("text", "Unprivileged user"), "from the installer");
  EXPECT_EQ(QCoreApplication::translate("text", "Only Qt has it"), "Qt alone");
}

TEST_F(OemToolEntryTest, NotRootShowsOnlyTheFirstBoxAndEndsWithZero) {
  for (unsigned uid : {1000u, 65534u}) {
    Recorder r;
    EXPECT_EQ(run(fake_env(r, uid, "PE", true)), 0);
    EXPECT_EQ(r.boxes, std::vector<QString>{"Unprivileged user"});
    EXPECT_FALSE(r.edition_asked);
    EXPECT_TRUE(r.probed.empty());
    EXPECT_FALSE(r.window_made);
  }
}

TEST_F(OemToolEntryTest, ProbeAnsweringFalseShowsTheSecondBoxAndEndsWithZero) {
  Recorder r;
  EXPECT_EQ(run(fake_env(r, 0, "OE", false)), 0);
  EXPECT_EQ(r.boxes, std::vector<QString>{"Wrong integrity level"});
  EXPECT_FALSE(r.window_made);
}

TEST_F(OemToolEntryTest, RootAtTheMaximumLevelGetsTheWindowAndTheLoopStatus) {
  struct Case {
    const char* edition;
    TevraEdition expected;
  };
  for (auto c : {Case{"PE", TevraEdition::PE}, Case{"OE", TevraEdition::OE},
                 Case{"pe", TevraEdition::OE}, Case{"", TevraEdition::OE}}) {
    SCOPED_TRACE(c.edition);
    Recorder r;
    EXPECT_EQ(run(fake_env(r, 0, c.edition, true)), 3);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(r.probed, std::vector<TevraEdition>{c.expected});
    EXPECT_TRUE(r.window_made);
  }
}

TEST(OemToolLocaleTest, OnlyLocaleShapedNamesReachCatalogueFileNames) {
  EXPECT_EQ(checked_locale("ru_RU.UTF-8"), "ru_RU.UTF-8");
  EXPECT_EQ(checked_locale(""), "");
  for (const char* hostile : {"../../../tmp/x", "ru_RU/../../x", "/tmp/evil", "ru_RU\n"})
    EXPECT_EQ(checked_locale(hostile), "") << hostile;
}

}  // namespace
}  // namespace tevra_installer_qt_oem_integration
