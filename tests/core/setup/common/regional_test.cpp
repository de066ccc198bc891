#include "core/setup/common/regional.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/date_time.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/system_locale.h"
#include "core/settings/timezone.h"
#include "core/translator.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The regional steps on a folder of the test, over the settings of
// SetupSettings (zone Europe/Berlin, layouts us and de, locales de_DE and
// en_US); their commands are recorded.
class RegionalInstallTest : public ::testing::Test {
 protected:
  RegionalInstallTest() {
    dir.write("target/usr/share/zoneinfo/Europe/Berlin", "TZif");
    fs::create_directories(root / "etc/default");
  }
  template <typename Step>
  Step make_step() {
    Step step;
    step.chroot = Chroot(root.string());
    step.runner = [this](const Strings& argv, const RunOptions&) {
      calls.push_back(argv);
      return CommandResult(0, {}, {});
    };
    return step;
  }

  tevra_test::TempDir dir;
  fs::path root = dir / "target";
  tevra_test::SetupSettings settings{(dir / "target").string()};
  std::vector<Strings> calls;
};

TEST_F(RegionalInstallTest, TimezoneWritesTheZoneAndLinksLocaltime) {
  make_step<TimezoneInstall>().install();
  EXPECT_EQ(tevra_test::lines_of(root / "etc/timezone"), Strings{"Europe/Berlin"});
  EXPECT_EQ(calls, (std::vector<Strings>{{"chroot", root.string(), "ln", "-sfn",
                                          "/usr/share/zoneinfo/Europe/Berlin", "/etc/localtime"}}));

  // A zone the target does not hold, or a path dressed as one, writes nothing.
  for (const std::string zone : {"Europe/Paris", "../../etc/passwd"}) {
    calls.clear();
    SettingsManager::timezone->selected = zone;
    EXPECT_THROW(make_step<TimezoneInstall>().install(), std::runtime_error) << zone;
    EXPECT_TRUE(calls.empty());
  }
  EXPECT_EQ(tevra_test::lines_of(root / "etc/timezone"), Strings{"Europe/Berlin"});
}

// The zone list keeps names the database holds only as links to present ones.
TEST_F(RegionalInstallTest, TimezoneIsWrittenUnderTheNameTheDatabaseGivesIt) {
  dir.write("target/usr/share/zoneinfo/tzdata.zi",
            "# version 2025b\nZ Asia/Kathmandu 5:41:16 - LMT 1920\nL Asia/Kathmandu "
            "Asia/Katmandu\nL Asia/Kolkata Asia/Calcutta\n");
  for (const std::string zone : {"Asia/Kathmandu", "Asia/Katmandu"})
    dir.write("target/usr/share/zoneinfo/" + zone, "TZif");
  for (const std::string chosen : {"Asia/Katmandu", "Asia/Kathmandu"}) {
    calls.clear();
    SettingsManager::timezone->selected = chosen;
    make_step<TimezoneInstall>().install();
    EXPECT_EQ(tevra_test::lines_of(root / "etc/timezone"), Strings{"Asia/Kathmandu"}) << chosen;
    EXPECT_EQ(calls,
              (std::vector<Strings>{{"chroot", root.string(), "ln", "-sfn",
                                     "/usr/share/zoneinfo/Asia/Kathmandu", "/etc/localtime"}}))
        << chosen;
  }
}

TEST_F(RegionalInstallTest, KeyboardFileHoldsTheChosenLayoutsAndSwitchKey) {
  SettingsManager::layout->selected_layouts = Strings{"de"};
  SettingsManager::layout->selected_keys = Strings{"caps_toggle"};
  make_step<LayoutInstall>().install();
  const auto lines = tevra_test::lines_of(root / "etc/default/keyboard");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "XKBLAYOUT=\"us,de\""), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "XKBOPTIONS=\"grp:caps_toggle\""), lines.end());
  EXPECT_TRUE(calls.empty());
}

TEST_F(RegionalInstallTest, LocalesAreTakenFromTheListOrAddedThenGenerated) {
  dir.write("target/etc/locale.gen", "# de_DE.UTF-8 UTF-8\n# fr_FR.UTF-8 UTF-8\n");
  SettingsManager::system_locale->selected = Strings{"de_DE", "en_US"};
  make_step<LocaleInstall>().install();
  EXPECT_EQ(tevra_test::lines_of(root / "etc/locale.gen"),
            (Strings{"de_DE.UTF-8 UTF-8", "# fr_FR.UTF-8 UTF-8", "en_US.UTF-8 UTF-8"}));
  EXPECT_EQ(tevra_test::lines_of(root / "etc/default/locale"), Strings{"LANG=de_DE.UTF-8"});
  EXPECT_EQ(calls, (std::vector<Strings>{{"chroot", root.string(), "locale-gen"}}));
}

// console-setup's file as the archive and debootstrap leave it: the 8-bit
// charmap of a system without a locale.
constexpr const char* kArchiveConsoleSetup =
    "# CONFIGURATION FILE FOR SETUPCON\n\n# Consult the console-setup(5) manual page.\n\n"
    "ACTIVE_CONSOLES=\"/dev/tty[1-6]\"\n\nCHARMAP=\"ISO-8859-15\"\n\nCODESET=\"guess\"\n"
    "FONTFACE=\"Fixed\"\nFONTSIZE=\"8x16\"\n\nVIDEOMODE=\n";

// The console shows and types the system language: UTF-8 with a font that
// holds its letters, every other setting of the file kept, and the copies
// that the console is set up from at boot made anew.
TEST_F(RegionalInstallTest, ConsoleIsSetToUtf8WithTheSystemLanguagesLetters) {
  dir.write("target/usr/bin/setupcon", "#!/bin/sh\n");
  fs::create_directory_symlink("usr/bin", root / "bin");
  const struct {
    const char* language;
    const char* codeset;
  } cases[] = {{"ru_RU", "CyrSlav"}, {"en_US", "Lat15"}, {"uk_UA", "CyrSlav"},
               {"pl_PL", "Lat2"},    {"el_GR", "Greek"}, {"ja_JP", "guess"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    dir.write("target/etc/default/console-setup", kArchiveConsoleSetup);
    calls.clear();
    SettingsManager::system_locale->selected = Strings{c.language, "en_US"};
    make_step<LocaleInstall>().install();
    EXPECT_EQ(tevra_test::lines_of(root / "etc/default/console-setup"),
              (Strings{"# CONFIGURATION FILE FOR SETUPCON", "",
                       "# Consult the console-setup(5) manual page.", "",
                       "ACTIVE_CONSOLES=\"/dev/tty[1-6]\"", "", "CHARMAP=\"UTF-8\"", "",
                       "CODESET=\"" + std::string(c.codeset) + "\"", "FONTFACE=\"Fixed\"",
                       "FONTSIZE=\"8x16\"", "", "VIDEOMODE="}));
    EXPECT_EQ(calls, (std::vector<Strings>{{"chroot", root.string(), "locale-gen"},
                                           {"chroot", root.string(), "setupcon", "--save-only"}}));
  }
}

// A system without console-setup gets the settings for when it is installed,
// and nothing runs that is not there.
TEST_F(RegionalInstallTest, ConsoleSettingsAreWrittenWithoutConsoleSetupInstalled) {
  SettingsManager::system_locale->selected = Strings{"ru_RU"};
  make_step<LocaleInstall>().install();
  EXPECT_EQ(tevra_test::lines_of(root / "etc/default/console-setup"),
            (Strings{"CHARMAP=\"UTF-8\"", "CODESET=\"CyrSlav\""}));
  EXPECT_EQ(calls, (std::vector<Strings>{{"chroot", root.string(), "locale-gen"}}));
}

TEST_F(RegionalInstallTest, ALineFeedInALayoutOrSwitchKeyWritesNoKeyboardFile) {
  const auto keyboard = root / "etc/default/keyboard";
  for (auto* selection :
       {&SettingsManager::layout->selected_layouts, &SettingsManager::layout->selected_keys}) {
    SettingsManager::layout->selected_layouts = Strings{"de"};
    SettingsManager::layout->selected_keys = Strings{"caps_toggle"};
    *selection = Strings{"x\nINJECTED=1"};
    EXPECT_THROW(make_step<LayoutInstall>().install(), TranslatableError);
    EXPECT_FALSE(fs::exists(keyboard));
  }
}

TEST_F(RegionalInstallTest, TheClockIsLeftAloneUnlessTheUserChangedIt) {
  make_step<DateTimeInstall>().install();
  SettingsManager::datetime->datetime_changed = true;
  {
    tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
    make_step<DateTimeInstall>().install();
  }
  EXPECT_TRUE(calls.empty());
  tevra_test::ScopedEnv real("TEVRA_INSTALLER_TEST", std::nullopt);
  make_step<DateTimeInstall>().install();
  EXPECT_EQ(calls, (std::vector<Strings>{{"chroot", root.string(), "hwclock", "--systohc"}}));
}

}  // namespace
