#include "core/setup/repositories_check.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/setup/common/disk.h"
#include "core/setup/setup_creator.h"
#include "core/translator.h"
#include "tests/support/archive_support.h"
#include "tests/support/local_http_server.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using Strings = std::vector<std::string>;

// A system archive whose dpkg records the kernel and both boot loaders as
// installed: an installation from it reads no repository.
std::string complete_archive(const tevra_test::TempDir& dir) {
  std::string status;
  for (const std::string& package : {DiskInstall::kernel_package(), std::string("grub-pc"),
                                     "grub-efi-" + DiskInstall::deb_arch()})
    status += "Package: " + package + "\nStatus: install ok installed\n\n";
  dir.write("src/var/lib/dpkg/status", status);
  const std::string archive = (dir / "base.tar.gz").string();
  run_command(
      "tar -C " + shell_quote((dir / "src").string()) + " -cf - . | gzip > " + shell_quote(archive),
      {.enable_logging = false});
  return archive;
}

std::shared_ptr<TasksSetting> chosen_task() {
  return std::make_shared<TasksSetting>(TaskList{std::make_shared<Task>(
      ComponentId("desktop"), "desktop", "", true, true, true, std::vector<ComponentId>{})});
}

// What Install is refused for, before the confirmation, is what the check
// before the disks refuses, for the setup the settings choose: the
// debootstrap repository of a run that bootstraps, the package sources of
// one that fetches packages (a task chosen), none for an archive that has
// its kernel and boot loader. A "file:" repository whose folder holds
// nothing of the suite (a medium not inserted, not mounted, or a folder
// that is not there) is told as a missing medium; any other refusal in the
// setup's words.
TEST(RepositoriesProblem, RefusesWhatTheCheckBeforeTheDisksRefusesAndNamesAMissingMedium) {
  tevra_test::TempDir media;
  std::filesystem::create_directories(media / "unmounted");
  const std::string unmounted = "file://" + (media / "unmounted").string();
  const std::string nowhere = "file://" + (media / "nowhere").string() + "/";
  media.write("folder/dists/" + DiskInstall::suite() + "/Release/InRelease", "");
  const std::string folder = "file://" + (media / "folder").string();
  const std::string release = "dists/" + DiskInstall::suite() + "/Release";
  const auto missing = [&](const std::string& url) {
    const std::string path = Repository(url).path();
    const std::string at = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    return "The installation medium is not there: " + at + " holds no " + release +
           " for the repository \"" + url + "\". Insert the medium, make sure it is mounted at " +
           at + " and press Install again.";
  };
  tevra_test::LocalRepository medium;
  // The setup's own words, whatever the check finds wrong in the file.
  const std::string setups_refusal =
      "The debootstrap repository \"" + folder + "\" cannot be used: ";
  struct Case {
    const char* name;
    std::function<void()> choose;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a medium that serves", [] {}, std::nullopt},
      {"an empty mount point", [&] { SettingsManager::disk->debootstrap = Repository(unmounted); },
       missing(unmounted)},
      {"no folder", [&] { SettingsManager::disk->debootstrap = Repository(nowhere); },
       missing(nowhere)},
      {"a folder in place of the Release file",
       [&] { SettingsManager::disk->debootstrap = Repository(folder); }, setups_refusal},
      {"a package source nothing is fetched from",
       [&] { SettingsManager::disk->sources = {Repository(unmounted)}; }, std::nullopt},
      {"a package source a task is fetched from",
       [&] {
         SettingsManager::disk->sources = {Repository(medium.url()), Repository(unmounted)};
         SettingsManager::components.set(chosen_task());
       },
       missing(unmounted)},
      {"an archive with its kernel and boot loader",
       [&] {
         SettingsManager::disk->debootstrap = Repository(unmounted);
         SettingsManager::disk->sources = {Repository(unmounted)};
         tevra_test::choose_archive(complete_archive(media));
       },
       std::nullopt},
      {"no disk layout (OEM mode)",
       [&] {
         SettingsManager::disk->debootstrap = Repository(unmounted);
         SettingsManager::disk_layout.reset();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::SetupSettings settings;
    SettingsManager::disk_layout.set(std::make_shared<DisksLayoutsManager>(YAML::Node()));
    SettingsManager::disk->sources = {Repository(medium.url())};
    c.choose();
    const auto problem = repositories_problem();
    if (c.refusal == setups_refusal) {
      ASSERT_TRUE(problem);
      EXPECT_EQ(filled(*problem).rfind(setups_refusal, 0), 0u) << filled(*problem);
      try {
        SetupCreator::create()->check_repositories();
        ADD_FAILURE() << "the setup's check took the repository";
      } catch (const TranslatableError& refusal) {
        EXPECT_EQ(filled(*problem), filled(refusal.text()));
      }
      continue;
    }
    EXPECT_EQ(problem ? std::optional<std::string>(filled(*problem)) : std::nullopt, c.refusal);
  }
}

// A repository with a user and a password is refused naming it without the
// password, whichever program refuses it.
TEST(RepositoriesProblem, NamesARepositoryWithoutItsPassword) {
  std::string url = tevra_test::LocalHttpServer::closed_url("/debian");
  const std::size_t host = url.find("://") + 3;
  const std::string shown = std::string(url).insert(host, "anna:***@");
  url.insert(host, "anna:s3cret@");
  tevra_test::LocalRepository medium;
  const struct {
    const char* name;
    std::function<void()> choose;
  } cases[] = {
      {"debootstrap's", [&] { SettingsManager::disk->debootstrap = Repository(url); }},
      {"a package source",
       [&] {
         SettingsManager::disk->sources = {Repository(medium.url()), Repository(url)};
         SettingsManager::components.set(chosen_task());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::SetupSettings settings;
    SettingsManager::disk_layout.set(std::make_shared<DisksLayoutsManager>(YAML::Node()));
    SettingsManager::disk->debootstrap = Repository(medium.url());
    SettingsManager::disk->sources = {Repository(medium.url())};
    c.choose();
    const auto problem = repositories_problem();
    ASSERT_TRUE(problem);
    const std::string told = filled(*problem);
    EXPECT_NE(told.find("\"" + shown + "\""), std::string::npos) << told;
    EXPECT_EQ(told.find("s3cret"), std::string::npos) << told;
  }
}

// A refusal of the package sources says, in the installer language, what
// else the person may mend: here a proxy given without a scheme, which apt
// takes for no address.
TEST(RepositoriesProblem, SaysWhatElseMayBeToBlame) {
  tevra_test::LocalRepository medium;
  const tevra_test::ScopedEnv proxy("http_proxy", std::string("127.0.0.1:3128"));
  tevra_test::SetupSettings settings;
  SettingsManager::disk_layout.set(std::make_shared<DisksLayoutsManager>(YAML::Node()));
  SettingsManager::disk->debootstrap = Repository(medium.url());
  SettingsManager::disk->sources = {Repository(medium.url()),
                                    Repository("http://mirror.invalid/debian")};
  SettingsManager::components.set(chosen_task());
  const auto problem = repositories_problem();
  ASSERT_TRUE(problem);
  EXPECT_NE(filled(*problem).find("\nWhat may be to blame: the proxy http_proxy=\"127.0.0.1:3128\" "
                                  "is not an address"),
            std::string::npos)
      << filled(*problem);
  Translator::change_locale("ru_RU");
  const std::string shown = translate(*problem);
  Translator::reset();
  EXPECT_NE(shown.find("\nВозможная причина: прокси-сервер http_proxy=\"127.0.0.1:3128\" задан не "
                       "адресом"),
            std::string::npos)
      << shown;
}

TEST(RepositoriesProblem, AMissingMediumIsToldInTheInstallerLanguage) {
  tevra_test::SetupSettings settings;
  SettingsManager::disk_layout.set(std::make_shared<DisksLayoutsManager>(YAML::Node()));
  SettingsManager::disk->debootstrap = Repository("file:///nonexistent/cdrom");
  const auto problem = repositories_problem();
  ASSERT_TRUE(problem);
  Translator::change_locale("ru_RU");
  const std::string shown = translate(*problem);
  Translator::reset();
  EXPECT_EQ(shown.rfind("Установочного носителя нет: в /nonexistent/cdrom нет dists/", 0), 0u)
      << shown;
}

}  // namespace
}  // namespace tevra_installer
