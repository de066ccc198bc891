#include "boot_menu/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(PrintableTextTest, DropsControlCharacters) {
  EXPECT_EQ(printable_text("Install \033[2Jnow\r\n"), "Install [2Jnow");
  EXPECT_EQ(printable_text("Установка\xc2\x9b"), "Установка");
  EXPECT_EQ(printable_text("café {x}"), "café {x}");
}

}  // namespace
}  // namespace tevra_installer_launcher
