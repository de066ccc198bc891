#include "boot_menu/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "core/settings/manager.h"
#include "tests/support/test_support.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using ::testing::HasSubstr;
using tevra_test::TempDir;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::SettingsManager::installer_locale.set(std::make_shared<tv::InstallerLocaleSetting>(
        std::vector<std::string>{"en_US", "ru_RU"}, "en_US"));
  }
  void TearDown() override {
    Config::reset();
    tv::SettingsManager::reset();
  }
  std::filesystem::path menu(const std::string& body) {
    auto file = dir_.write("boot_menu.yaml", body);
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    return file;
  }
  TempDir dir_;
};

TEST_F(ConfigTest, ReadsActionsAndProgramsInOrder) {
  Config::set_menu_file(menu(R"(items:
  - {id: off, title: "Power off", action: poweroff, exit_and_execute: true}
  - id: prog
    title: "Run"
    titles: {ru: "Запуск"}
    program: [/bin/true]
)"));
  const auto& items = Config::parse_main_menu_data();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->id, "off");
  EXPECT_TRUE(items[0]->exit_and_execute);
  EXPECT_TRUE(items[0]->execute);
  EXPECT_FALSE(items[1]->exit_and_execute);
  EXPECT_EQ(Config::get_main_menu_texts(), (std::vector<std::string>{"Power off", "Run"}));
  tv::SettingsManager::installer_locale->selected = "ru_RU";
  EXPECT_EQ(Config::menu_data_text(*items[1]), "Запуск");
  items[1]->execute();
}

TEST_F(ConfigTest, RefusesBadEntries) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"items: {a: 1}", "\"items\" must be a list"},
      {"items:\n  - {id: x, title: X, action: format_disk}", "unknown action \"format_disk\""},
      {"items:\n  - {id: x, title: X, program: [bash, -c, id]}", "must be an absolute path"},
      {"items:\n  - {id: x, title: X, program: /bin/sh}", "\"program\" must be a list"},
      {"items:\n  - {id: x, title: [X], action: reboot}", "\"title\" must be a text"},
      {"items:\n  - {id: x, title: X}", "either \"action\" or \"program\""},
      {"items:\n  - {id: x, title: X, action: reboot, program: [/bin/true]}", "either"},
      {"items:\n  - {id: x, title: X, action: reboot, exit_and_execute: yes}", "true or false"},
      {"items:\n  - {id: x, title: X, program: [/bin/true, [a]]}", "must be a text"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { Config::load(menu(c.body)); },
                ::testing::ThrowsMessage<MenuConfigError>(HasSubstr(c.error)))
        << c.body;
  }
}

TEST_F(ConfigTest, RefusesFilesOthersMayWrite) {
  auto file = menu("items: []");
  EXPECT_TRUE(Config::load(file).empty());
  for (auto mode : {0664, 0646}) {
    std::filesystem::permissions(file, std::filesystem::perms(mode));
    EXPECT_THROW(Config::load(file), MenuConfigError) << mode;
  }
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  if (tevra_test::is_root()) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_THROW(Config::load(file), MenuConfigError);
  }
}

// Another user who may write a folder above the file could put his own menu
// there, directly or through a link.
TEST_F(ConfigTest, EveryFolderOnTheWayMustBeWritableByNoOneElse) {
  const auto shared = dir_ / "shared";
  std::filesystem::create_directories(shared / "inner");
  const auto file = menu("items: []");
  std::filesystem::rename(file, shared / "inner" / "boot_menu.yaml");
  std::filesystem::create_directory_symlink(shared, dir_ / "link");
  struct Case {
    std::filesystem::path path;
    std::filesystem::perms mode;  // of "shared"
    bool accepted;
  };
  const Case cases[] = {
      {shared / "inner/boot_menu.yaml", std::filesystem::perms(0755), true},
      {shared / "inner/boot_menu.yaml", std::filesystem::perms(01777), true},
      {shared / "inner/boot_menu.yaml", std::filesystem::perms(0777), false},
      {shared / "inner/boot_menu.yaml", std::filesystem::perms(0775), false},
      {dir_ / "link/inner/boot_menu.yaml", std::filesystem::perms(0755), true},
      {dir_ / "link/inner/boot_menu.yaml", std::filesystem::perms(0757), false},
      {dir_ / "link/../shared/inner/./boot_menu.yaml", std::filesystem::perms(0777), false},
  };
  for (const Case& c : cases) {
    std::filesystem::permissions(shared, c.mode);
    if (c.accepted) {
      EXPECT_NO_THROW(Config::load(c.path)) << c.path;
    } else {
      EXPECT_THAT([&] { Config::load(c.path); },
                  ::testing::ThrowsMessage<MenuConfigError>(HasSubstr("the folder ")))
          << c.path;
    }
  }
  std::filesystem::permissions(shared, std::filesystem::perms(0755));
  if (tevra_test::is_root()) {
    ASSERT_EQ(::chown((shared / "inner").c_str(), 65534, 65534), 0);
    EXPECT_THROW(Config::load(shared / "inner/boot_menu.yaml"), MenuConfigError);
  }
}

TEST_F(ConfigTest, ProgramGetsTheLocaleAsItsOwnArgument) {
  auto out = dir_ / "args";
  auto script =
      dir_.write("record.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$1\"\n", true);
  Config::set_menu_file(menu("items:\n  - {id: x, title: X, program: [" + script.string() + ", " +
                             out.string() + ", \"{locale}\", \"x{locale}\"]}"));
  tv::SettingsManager::installer_locale->selected = "ru_RU";
  Config::parse_main_menu_data()[0]->execute();
  EXPECT_EQ(tevra_test::lines_of(out),
            (std::vector<std::string>{out.string(), "ru_RU", "x{locale}"}));

  tv::SettingsManager::installer_locale->selected = "ru_RU; rm -rf /";
  EXPECT_THROW(Config::parse_main_menu_data()[0]->execute(), std::runtime_error);
}

TEST(RunProgramTest, FailureAndMissingProgramThrow) {
  EXPECT_NO_THROW(run_program({"/bin/true"}));
  EXPECT_THROW(run_program({"/bin/false"}), std::runtime_error);
  EXPECT_THROW(run_program({"/nonexistent/program"}), std::runtime_error);
}

// The menu ignores the keyboard's signals; a program it starts must not, or
// Ctrl-C would not stop it.
TEST(RunProgramTest, TheProgramStartsWithDefaultSignalHandling) {
  TempDir dir;
  const auto out = dir / "status";
  const auto script = dir.write(
      "status.sh", "#!/bin/sh\ngrep -E '^Sig(Ign|Blk):' /proc/self/status > " + out.string() + "\n",
      true);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {
  }, old_term{};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGTERM, &ignore, &old_term);
  sigset_t hup, old_mask;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, &old_mask);
  run_program({script.string()});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  const auto lines = tevra_test::lines_of(out);
  ASSERT_EQ(lines.size(), 2u);  // "SigBlk:\t<hex>", then "SigIgn:\t<hex>"
  const unsigned long ignored = std::stoul(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
  const unsigned long blocked = std::stoul(lines[0].substr(lines[0].find('\t') + 1), nullptr, 16);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(ignored & (1ul << (sig - 1)), 0u) << sig;
    EXPECT_EQ(blocked & (1ul << (sig - 1)), 0u) << sig;
  }
}

TEST(PrintableTextTest, DropsControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"Install \033[2Jnow\r\n", "Install [2Jnow"},
      {"Установка\xc2\x9b", "Установка"},
      {"café {x}", "café {x}"},
      {"Программа", "Программа"},  // "р" ends in the byte 0x80
      {"a\x9b"
       "2Jb\x80\x85\x9f",
       "a2Jb"},
      {"\xd0\x9b\x9b", "Л"},
      {"\xef\xbf\xbd\xff", "\xef\xbf\xbd"},
  };
  for (const auto& [text, printable] : cases)
    EXPECT_EQ(printable_text(text), printable) << text;
}

}  // namespace
}  // namespace tevra_installer_launcher
