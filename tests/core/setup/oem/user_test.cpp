#include "core/setup/oem/user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/setup/common/setup.h"
#include "core/setup/oem/desktop_utils.h"
#include "core/translator.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(UserInstallOEM, ModifyLineAddsTheUserToAHiddenUsersList) {
  struct Case {
    std::string line;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"HiddenUsers=", "HiddenUsers=root,olga"},
      {"HiddenUsers=guest", "HiddenUsers=guest,olga"},
      {"HiddenUsers=olga,guest", "HiddenUsers=olga,guest"},
      {"#HiddenUsers=root", "HiddenUsers=root,olga"},
      {"# comment HiddenUsers = a-b_c", "HiddenUsers=a-b_c,olga"},
      {"HiddenUsers\t=\troot", "HiddenUsers=root,olga"},
      {"HiddenUsers=root,,guest,", "HiddenUsers=root,guest,olga"},
      {"HiddenUsers=,", "HiddenUsers=root,olga"},
      {"HiddenUsers= ", "HiddenUsers=root,olga"},
      {"HiddenUsers=Root", std::nullopt},
      {"HiddenUsers=root guest", std::nullopt},
      {"HiddenUsers=root ", std::nullopt},
      {"hiddenusers=root", std::nullopt},
      {"HiddenUsers", std::nullopt},
      {"ShownUsers=root", std::nullopt},
      {"HiddenUsers=x HiddenUsers=y", "HiddenUsers=y,olga"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserInstallOEM::modify_line(c.line, "olga"), c.result) << c.line;
}

namespace {

class UserInstallOEMTest : public ::testing::Test {
 protected:
  UserInstallOEMTest() {
    SettingsManager::user->username = "anna";
    SettingsManager::user->password = "s3cret pass";
    step.chroot = Chroot(root.path());
    step.runner = [this](const Strings& argv, const RunOptions& options) {
      calls.push_back(argv);
      stdins.push_back(options.stdin);
      return CommandResult(0, {}, {});
    };
    step.current_user = [this] { return invoking; };
    step.lookup_account = [](const std::string& name) -> std::optional<UserInstallOEM::Account> {
      if (name == "anna")
        return UserInstallOEM::Account{1001, 1001};
      if (name == "olga")
        return UserInstallOEM::Account{1000, 1000};
      if (name == "toor")
        return UserInstallOEM::Account{0, 0};
      return std::nullopt;
    };
    root.write("etc/group", "root:x:0:\naudio:x:29:\nvideo:x:44:olga\nanna:x:1001:\n");
    fs::create_directories(root / "etc/vesnic/micdb");
  }

  void kiosk(bool on, TevraEdition edition = TevraEdition::OE) {
    SettingsManager::systeminfo->is_kiosk_session = on;
    SettingsManager::systeminfo->edition = edition;
  }
  std::vector<Strings> in_root(std::vector<Strings> argvs) const {
    for (auto& argv : argvs)
      argv.insert(argv.begin(), {"chroot", root.path().string()});
    return argvs;
  }

  tevra_test::SetupSettings settings;
  tevra_test::TempDir root;
  UserInstallOEM step;
  std::optional<std::string> invoking = "olga";
  std::vector<Strings> calls;
  Strings stdins;
};

const Strings kAdduser{"adduser", "--gecos", "", "--disabled-password", "--", "anna"};
const Strings kChpasswd{"chpasswd"};
const Strings kGroups{"usermod", "--append", "--groups", "audio,video", "--", "anna"};
const Strings kLock{"usermod", "--lock",        "--expiredate", "0",
                    "--shell", "/sbin/nologin", "--",           "olga"};

}  // namespace

TEST_F(UserInstallOEMTest, OutsideAKioskSessionOnlyThePasswordChanges) {
  kiosk(false);
  {
    tevra_test::LogSpy log;
    step.install();
    EXPECT_EQ(calls, in_root({kChpasswd}));
    EXPECT_EQ(stdins[0], "anna:s3cret pass\n");
    EXPECT_EQ(log.lines(), Strings{"Change anna password"});
  }
  calls.clear();
  SettingsManager::user->password = "";
  tevra_test::LogSpy log;
  step.install();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(log.lines(), Strings{"Change anna password"});
  EXPECT_FALSE(fs::exists(root / "etc/X11/qim-dm/qim-dmrc"));
}

TEST_F(UserInstallOEMTest, AKioskSessionHandsTheSystemOverToTheNewUser) {
  kiosk(true, TevraEdition::OE);
  root.write("etc/X11/qim-dm/qim-dmrc", "[General]\nHiddenUsers=\nOther=1\n");
  tevra_test::LogSpy log;
  step.install();

  EXPECT_EQ(calls, in_root({kAdduser, kChpasswd, kGroups, kLock}));
  // The password reaches chpasswd on standard input only.
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  for (const auto& argv : calls)
    for (const auto& word : argv)
      EXPECT_EQ(word.find("s3cret"), std::string::npos);

  EXPECT_EQ(tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc"),
            "[General]\nHiddenUsers=root,olga\nOther=1\nKioskScreenLocker=true\nMacPrompt=true\n");
  const fs::path entry = root / "etc/vesnic/micdb/1001";
  EXPECT_EQ(tevra_test::read_text(entry), "anna:3f\n");
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (tevra_test::is_root()) {
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 1001u);
  }
}

TEST_F(UserInstallOEMTest, ThePEEditionHasNoIntegrityEntryAndAMissingDMFileGetsTheDefault) {
  kiosk(true, TevraEdition::PE);
  fs::create_directories(root / "etc/X11/qim-dm");
  step.install();
  EXPECT_TRUE(fs::is_empty(root / "etc/vesnic/micdb"));
  EXPECT_EQ(tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc"),
            "KioskScreenLocker=true\nMacPrompt=true\nHiddenUsers=root,olga\n");
}

TEST_F(UserInstallOEMTest, AFailingAdduserStopsTheStepBeforeAnythingIsLocked) {
  kiosk(true);
  step.runner = [this](const Strings& argv, const RunOptions&) -> CommandResult {
    calls.push_back(argv);
    throw CommandError(shell_join(argv), 1);
  };
  EXPECT_THROW(step.install(), CommandError);
  EXPECT_EQ(calls, in_root({kAdduser}));
  EXPECT_TRUE(fs::is_empty(root / "etc/vesnic/micdb"));
}

// What stops the buyer's user step reads whole on the last page in either
// language; the log has it in English.
TEST_F(UserInstallOEMTest, EachRefusalReadsWholeInThePageLanguage) {
  struct Case {
    const char* kind;
    std::function<void()> spoil;
    std::string english;
    std::string russian;
  };
  const Case cases[] = {
      {"new user without an account",
       [this] {
         kiosk(true, TevraEdition::OE);
         SettingsManager::user->username = "ivan";
       },
       "No account ivan on this system", "В системе нет учётной записи ivan"},
      {"invoking user with an unsafe name",
       [this] {
         kiosk(true, TevraEdition::PE);
         invoking = "olga,x";
       },
       "Invalid user name \"olga,x\"", "Недопустимое имя пользователя \"olga,x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const bool in_russian : {false, true}) {
      SettingsManager::user->username = "anna";
      invoking = "olga";
      c.spoil();
      if (in_russian)
        Translator::change_locale("ru_RU");
      tevra_test::LogSpy log;
      InstallationStatus status;
      try {
        step.install();
        ADD_FAILURE() << "not refused";
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), c.english);
        record_failure(status, e);
      }
      Translator::reset();
      EXPECT_EQ(status.failure, in_russian ? c.russian : c.english);
    }
  }
}

TEST_F(UserInstallOEMTest, NoInvokingUserRootOrTheNewUserIsNeverLockedOrHidden) {
  kiosk(true, TevraEdition::PE);
  root.write("etc/X11/qim-dm/qim-dmrc", "HiddenUsers=guest\n");
  for (const std::optional<std::string>& who :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("toor"), std::optional<std::string>("anna")}) {
    invoking = who;
    calls.clear();
    tevra_test::LogSpy log;
    step.lock_current_user();
    step.hide_locked_user_in_dm();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.lines().size(), 2u);
  }
  EXPECT_EQ(tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc"), "HiddenUsers=guest\n");
}

TEST_F(UserInstallOEMTest, HostileUserNamesRunNothing) {
  kiosk(true);
  root.write("etc/X11/qim-dm/qim-dmrc", "HiddenUsers=guest\n");
  for (const std::string name :
       {"anna; reboot", "$(reboot)", "-o", "a'b", "Anna", "root", "a\nb", ""}) {
    SettingsManager::user->username = name;
    calls.clear();
    EXPECT_THROW(step.install(), std::runtime_error) << name;
    EXPECT_TRUE(calls.empty()) << name;
  }
  SettingsManager::user->username = "anna";
  invoking = "olga,x\nHiddenUsers=";
  EXPECT_THROW(step.lock_current_user(), std::runtime_error);
  EXPECT_THROW(step.hide_locked_user_in_dm(), std::runtime_error);
  EXPECT_TRUE(calls.empty());
  const std::string dm = tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc");
  EXPECT_EQ(dm.rfind("HiddenUsers=guest\n", 0), 0u) << dm;
  EXPECT_EQ(dm.find("olga"), std::string::npos) << dm;
}

TEST_F(UserInstallOEMTest, TheDesktopIsHandedOverInTheDisplayManagersFile) {
  kiosk(true, TevraEdition::PE);
  root.write("etc/X11/qim-dm/qim-dmrc",
             "[General]\nAutoLoginEnable=true\nAutoLoginUser = tevra-admin\n#MacPrompt=false\n");
  step.remove_oem_integration_files();
  EXPECT_EQ(tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc"),
            "[General]\nAutoLoginEnable=false\nAutoLoginUser=\nMacPrompt=true\n"
            "KioskScreenLocker=true\n");
}

TEST(DesktopUtils, EachOperationSetsItsKeysOfTheDisplayManager) {
  struct Case {
    const char* before;
    std::function<void(DesktopUtils&)> run;
    const char* after;
  };
  const Case cases[] = {
      {"AutoLoginEnable=true\nAutoLoginUser=olga\n",
       [](DesktopUtils& d) { d.uninstall_kiosk_profile("olga"); },
       "AutoLoginEnable=false\nAutoLoginUser=\n"},
      {"AutoLoginEnable=true\nAutoLoginUser=guest\n",
       [](DesktopUtils& d) { d.uninstall_kiosk_profile("olga"); },
       "AutoLoginEnable=true\nAutoLoginUser=guest\n"},
      {"# AutoLoginUser=olga\n", [](DesktopUtils& d) { d.uninstall_kiosk_profile("olga"); },
       "# AutoLoginUser=olga\n"},
      {"[X]\n; KioskScreenLocker = false\nKioskScreenLockerX=1\n",
       [](DesktopUtils& d) { d.enable_kiosk_screenlocker(); },
       "[X]\nKioskScreenLocker=true\nKioskScreenLockerX=1\n"},
      {"", [](DesktopUtils& d) { d.enable_mac_prompt(); }, "MacPrompt=true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    tevra_test::TempDir root;
    root.write("etc/X11/qim-dm/qim-dmrc", c.before);
    DesktopUtils desktop{Chroot(root.path())};
    c.run(desktop);
    EXPECT_EQ(tevra_test::read_text(root / "etc/X11/qim-dm/qim-dmrc"), c.after);
  }
}

// A system without the display manager has nothing to hand over: each
// operation says so in the log and the step goes on.
TEST_F(UserInstallOEMTest, WithoutTheDisplayManagerEachDesktopOperationIsLoggedAndTheStepGoesOn) {
  kiosk(true, TevraEdition::PE);
  tevra_test::LogSpy log;
  step.remove_oem_integration_files();
  ASSERT_EQ(log.lines().size(), 3u);
  for (const auto& line : log.lines())
    EXPECT_NE(line.find("etc/X11/qim-dm"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(root / "etc/X11"));
  EXPECT_TRUE(calls.empty());
}
