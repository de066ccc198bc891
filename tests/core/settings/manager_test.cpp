/*
 * Covers the registry of installer settings, whose static members are filled by creator functions
 * from the parsed configuration and task list. The fixture loads the shipped YAML, and the tests
 * change single keys before they call one creator or create_settings() for the whole set. The
 * members outlive a test, so the registry is reset on both sides of it. Where components or
 * security features are made on their own, the system information is created first. Faulty
 * configuration values are mostly expected as a ConfigLoadError that names the key, so that an
 * administrator can find the entry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/globvars.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::TempDir;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class SettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsManager::reset();
    std::tie(config, tasks) = ConfigLoader::load();
  }
  void TearDown() override {
    SettingsManager::reset();
    // Creating the installer locale switches the process-wide catalogue too, so the translator is
    // put back along with the settings.
    Translator::reset();
  }

  // The shipped configuration with the system information created from it.
  void create_systeminfo() { SettingsManager::create_systeminfo_setting(config); }

  // Copies of a YAML::Node share their data, so a test that needs the original intact has to work
  // on a YAML::Clone.
  YAML::Node config;
  YAML::Node tasks;
};

// Keeps the order of the components, so a comparison checks the order too.
Strings idents(const ComponentsSetting& setting) {
  Strings out;
  for (const auto& component : setting.components())
    out.push_back(component->ident.value());
  return out;
}

}  // namespace

TEST(YesNoToBool, OnlyYesAndNoInAnyCase) {
  // A single trailing newline is tolerated.
  for (const std::string yes : {"yes", "Yes", "YES", "yes\n"})
    EXPECT_TRUE(yesno_to_bool(yes)) << yes;
  for (const std::string no : {"no", "NO", "nO"})
    EXPECT_FALSE(yesno_to_bool(no)) << no;
  // The whole text has to match: a leading blank, a second newline and other spellings of truth
  // are errors, not "no".
  for (const std::string other : {"y", "true", "", "1", " yes", "yes\n\n"})
    EXPECT_THROW(yesno_to_bool(other), std::runtime_error) << other;
  try {
    yesno_to_bool("y");
  } catch (const std::runtime_error& e) {
    // The message quotes the input as it was given.
    EXPECT_STREQ(e.what(), "Can not convert \"y\" to bool");
  }
}

TEST_F(SettingsManagerTest, MembersAreAbsentUntilCreated) {
  EXPECT_FALSE(SettingsManager::systeminfo.has_value());
  EXPECT_FALSE(SettingsManager::datetime);
  // Reaching through a member that was not created throws a logic_error instead of following a
  // null pointer. Both forms of access are covered, the arrow and the star.
  EXPECT_THROW(SettingsManager::systeminfo->arch, std::logic_error);
  EXPECT_THROW(*SettingsManager::components, std::logic_error);
}

TEST_F(SettingsManagerTest, CreatesEveryMemberFromTheShippedConfiguration) {
  SettingsManager::create_settings(config, tasks);
  EXPECT_TRUE(SettingsManager::installer_locale && SettingsManager::system_locale &&
              SettingsManager::layout && SettingsManager::timezone && SettingsManager::user &&
              SettingsManager::hostname && SettingsManager::components &&
              SettingsManager::security && SettingsManager::disk && SettingsManager::disk_layout &&
              SettingsManager::systeminfo && SettingsManager::datetime);
  // The shipped configuration leads to a task list, so the archives member stays empty and the
  // cast to TasksSetting succeeds.
  EXPECT_FALSE(SettingsManager::archives);
  EXPECT_NO_THROW(SettingsManager::components->trycast<TasksSetting>());
  EXPECT_EQ(SettingsManager::installer_locale->selected, "ru_RU");
  // No explicit change of locale is needed: creating the setting has already loaded the Russian
  // catalogue.
  EXPECT_NE(translate("<ENTER DEVICE PATH>"), "<ENTER DEVICE PATH>");
  EXPECT_FALSE(SettingsManager::systeminfo->arch.empty());
  EXPECT_EQ(SettingsManager::systeminfo->edition, TevraEdition::PE);
  EXPECT_TRUE(SettingsManager::timezone->default_timezone("ru"));
  EXPECT_EQ(SettingsManager::disk->target_path, "/target");
  EXPECT_FALSE(SettingsManager::disk->reboot_after_install);

  LogSpy spy;
  SettingsManager::log_selected_settings();
  // The log follows a fixed order, and the layout setting takes two lines of it, one for layouts
  // and one for keys.
  const Strings lines = spy.lines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "Selected installer locale is \"ru_RU\"");
  EXPECT_EQ(lines[1], "Selected system locales are \"ru_RU\"");
  EXPECT_EQ(lines[2], "Selected layouts are \"us\"");
  EXPECT_EQ(lines[3], "Selected keys are \"alt_shift_toggle\"");
  EXPECT_EQ(lines[4], "Selected timezone is \"Europe/Moscow\"");
  EXPECT_EQ(lines[5], "Selected username is \"user\"");
  EXPECT_EQ(lines[6], "Selected hostname is \"tevralinux\"");
  // The time differs from run to run, so just the start of the line is compared; rfind with
  // position 0 is a prefix test.
  EXPECT_EQ(lines.back().rfind("Selected datetime \"", 0), 0u);
}

TEST_F(SettingsManagerTest, AMissingKeyEndsTheCreationWhereItIsRead) {
  // Cloned because remove() on a plain copy would take the key out of the fixture's configuration
  // as well.
  YAML::Node without_oem = YAML::Clone(config);
  without_oem.remove("oem");
  EXPECT_THROW(SettingsManager::create_settings(without_oem, tasks), ConfigLoadError);
  // The "oem" key is read before these members are set, so neither of them exists after the
  // failure.
  EXPECT_FALSE(SettingsManager::systeminfo);
  EXPECT_FALSE(SettingsManager::installer_locale);

  YAML::Node without_templates = YAML::Clone(config);
  without_templates.remove("disk_layout_templates");
  EXPECT_THROW(SettingsManager::create_settings(without_templates, tasks), ConfigLoadError);
  // Creation is not rolled back: the disk setting made before the missing key stays, and what
  // comes after it is absent.
  EXPECT_TRUE(SettingsManager::disk);
  EXPECT_FALSE(SettingsManager::disk_layout);
  EXPECT_FALSE(SettingsManager::datetime);
}

TEST_F(SettingsManagerTest, SwitchKeysKeepTheConfiguredOrder) {
  // The order is not alphabetical on purpose, so a container that sorts its keys would fail here.
  config["layout"]["keys"]["all"] =
      YAML::Load("{win_space_toggle: Win+Space, caps_toggle: CapsLock, alt_shift_toggle: Alt}");
  SettingsManager::create_layout_setting(config);
  EXPECT_EQ(SettingsManager::layout->keys,
            (LayoutSetting::SwitchKeys{{"win_space_toggle", "Win+Space"},
                                       {"caps_toggle", "CapsLock"},
                                       {"alt_shift_toggle", "Alt"}}));
  // A plain list has no labels for the keys and is refused instead of being read as a map.
  config["layout"]["keys"]["all"] = YAML::Load("[caps_toggle]");
  EXPECT_THROW(SettingsManager::create_layout_setting(config), ConfigLoadError);
}

TEST_F(SettingsManagerTest, TimezoneAndDiskDetails) {
  // A missing timezone section and a null source list are both allowed; they give an empty map and
  // an empty list.
  config.remove("timezone_settings");
  config["repos"]["sources"] = YAML::Node(YAML::NodeType::Null);
  SettingsManager::create_timezone_setting(config);
  SettingsManager::create_disk_setting(config);
  EXPECT_FALSE(SettingsManager::timezone->selected);
  EXPECT_TRUE(SettingsManager::timezone->timezone_settings.IsMap());
  EXPECT_TRUE(SettingsManager::disk->sources.empty());

  // yaml-cpp creates the missing levels on assignment. A default for "ru" is a suggestion per
  // locale and does not preselect a timezone.
  config["timezone_settings"]["timezones_by_locale"]["ru"]["default"] = "Asia/Omsk";
  config["repos"]["sources"] = YAML::Load("[http://a/debian, no-scheme]");
  SettingsManager::create_timezone_setting(config);
  SettingsManager::create_disk_setting(config);
  EXPECT_FALSE(SettingsManager::timezone->selected);
  ASSERT_EQ(SettingsManager::disk->sources.size(), 2u);
  // The source text is taken as it stands, even without a scheme.
  EXPECT_EQ(SettingsManager::disk->sources[1].url, "no-scheme");
}

// Every step mounts, unmounts and writes below the target folder: a value that
// is not a plain absolute folder, or that leads through a link, is refused
// when the settings are made, and the message names the key and the fault.
TEST_F(SettingsManagerTest, TheTargetFolderIsAPlainAbsoluteFolderWithoutLinks) {
  // Targets below /tmp are refused, so the accepted paths further down need a scratch folder whose
  // parent passes that rule.
  TempDir dir(tevra_test::kTargetsParent);
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  dir.write("file", "");
  const std::string d = dir.path().string();
  // Pairs a path with a part of its message. The form is judged before the place: "/mnt//target"
  // is told to become "/mnt/target", although that folder would be refused in turn for lying under
  // /mnt. A link is found in the middle of a path too, as in "/link/target".
  const std::vector<std::pair<std::string, std::string>> refused{
      {"", "no folder is named"},
      {"/", "root of the running system"},
      {"target", "not an absolute path"},
      {"/target/", "plain form (as \"/target\" without"},
      {"/mnt//target", "plain form (as \"/mnt/target\" without"},
      {"/mnt/./target", "plain form (as \"/mnt/target\" without"},
      {"/mnt/../target", "plain form (as \"/target\" without"},
      {"/target/x/..", "plain form (as \"/target\" without"},
      {"//target", "plain form (as \"/target\" without"},
      {d + "/link", "is a symbolic link"},
      {d + "/link/target", "is a symbolic link"},
      {d + "/file", "is not a folder"},
  };
  for (const auto& [path, fault] : refused) {
    config["disk"]["target_path"] = path;
    try {
      SettingsManager::create_disk_setting(config);
      ADD_FAILURE() << "accepted \"" << path << "\"";
    } catch (const ConfigLoadError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("disk/target_path")) << path;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(fault)) << path;
    }
  }
  // The folder need not exist yet; its missing parts are no fault.
  for (const std::string& path : Strings{"/target", d + "/real", d + "/real/not/made/yet"}) {
    config["disk"]["target_path"] = path;
    SettingsManager::create_disk_setting(config);
    EXPECT_EQ(SettingsManager::disk->target_path, path);
  }
}

// The first thing a run does under its target is to unmount what lies
// there: a target in the running system's own tree would take /dev/pts,
// /dev/shm and /dev, or /home, from the running system, and one under /media
// or /mnt its USB sticks and the installation medium (/media/cdrom), the
// default package source.
TEST_F(SettingsManagerTest, TheTargetFolderLiesOutsideTheRunningSystemsTree) {
  for (const std::string path :
       {"/dev", "/proc", "/sys", "/run", "/etc", "/usr", "/boot", "/home", "/root", "/var", "/srv",
        "/opt", "/bin", "/sbin", "/lib", "/lib64", "/media", "/mnt", "/tmp"}) {
    // Both the system folder itself and a folder below it are refused, with a different wording
    // for the two cases.
    for (const std::string& target : {path, path + "/target"}) {
      config["disk"]["target_path"] = target;
      try {
        SettingsManager::create_disk_setting(config);
        ADD_FAILURE() << "accepted \"" << target << "\"";
      } catch (const ConfigLoadError& e) {
        EXPECT_THAT(e.what(),
                    ::testing::HasSubstr(target == path
                                             ? "\"" + path + "\" is a folder of the running system"
                                             : "\"" + target + "\" lies under \"" + path +
                                                   "\", a folder of the running system"));
      }
    }
  }
  // /var/tmp itself is refused, yet a folder below it is accepted, an exception to the rule for
  // /var.
  config["disk"]["target_path"] = "/var/tmp";
  EXPECT_THROW(SettingsManager::create_disk_setting(config), ConfigLoadError);
  // "/devices" and "/mnt-target" merely begin like /dev and /mnt. They pass because whole path
  // components are compared and not leading characters.
  for (const std::string path : {"/target", "/devices", "/mnt-target", "/var/tmp/target"}) {
    config["disk"]["target_path"] = path;
    SettingsManager::create_disk_setting(config);
    EXPECT_EQ(SettingsManager::disk->target_path, path);
  }
}

TEST_F(SettingsManagerTest, DiskLayoutIsNotMadeInOEMMode) {
  // The mode is a global flag, so it is set back by hand. EXPECT_THROW does not leave the test
  // when it fails, so the line that clears the flag is still reached.
  oem_mode = true;
  EXPECT_THROW(SettingsManager::create_disk_layout(config), std::logic_error);
  oem_mode = false;
}

TEST_F(SettingsManagerTest, ArchivesFromTheConfiguration) {
  create_systeminfo();
  struct Case {
    std::string archives;
    Strings selected;
  };
  // Without a mark the first archive is selected; a mark on another one moves the selection there.
  // In the last case 0 counts as not selected and yes as selected, so "b" wins.
  const std::vector<Case> cases{
      {"[{name: a, path: /a}, {name: b, path: /b}, {name: c, path: /c}]", {"a"}},
      {"[{name: a, path: /a}, {name: b, path: /b}, {name: c, path: /c, selected: true}]", {"c"}},
      {"[{name: a, path: /a, selected: 0}, {name: b, path: /b, selected: yes}]", {"b"}},
  };
  for (const auto& c : cases) {
    config["archives"] = YAML::Load(c.archives);
    // The empty task list shows that a configuration with archives makes its components from them
    // and does not need the tasks.
    SettingsManager::create_components_setting(config, YAML::Node());
    Strings selected;
    for (const auto& component : SettingsManager::components->components()) {
      if (component->selected)
        selected.push_back(component->ident.value());
    }
    EXPECT_EQ(selected, c.selected) << c.archives;
  }

  // A quoted number is still read as a size, and an archive without one keeps an empty optional
  // instead of zero.
  config["archives"] = YAML::Load("[{name: a, path: /a, size: '4096'}, {name: b, path: /b}]");
  auto setting = SettingsManager::create_archives_setting(config);
  EXPECT_EQ(setting->archives()[0]->size, 4096);
  EXPECT_FALSE(setting->archives()[1]->size);
  EXPECT_EQ(setting->archives()[0]->full_desc(), "");

  // More than one mark is ambiguous and an empty list leaves nothing to install, so both are
  // refused with the exact text below.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"[{name: a, path: /a, selected: true}, {name: b, path: /b, selected: true}]",
       "Exactly one archive should be selected. Selected archives: 2"},
      {"[]", "Archives list can not be empty"},
  };
  for (const auto& [archives, message] : refused) {
    config["archives"] = YAML::Load(archives);
    try {
      SettingsManager::create_components_setting(config, tasks);
      ADD_FAILURE() << archives;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // In turn a missing name, a size that is no number, and a plain value where a list belongs.
  for (const std::string bad : {"[{path: /a}]", "[{name: a, path: /a, size: big}]", "7"}) {
    config["archives"] = YAML::Load(bad);
    EXPECT_THROW(SettingsManager::create_archives_setting(config), ConfigLoadError) << bad;
  }
}

TEST_F(SettingsManagerTest, TasksFromTheTaskList) {
  create_systeminfo();
  // "bare" has no keys at all and shows the defaults: not enabled, not selected, visible, with an
  // empty name. In "desktop" all three flags are turned the other way.
  const YAML::Node list = YAML::Load(R"(
desktop: {Description: Desktop, Enable: "yes", Mark: "YES", Show: "no"}
bare: {}
)");
  SettingsManager::create_components_setting(config, list);
  auto& setting = SettingsManager::components->trycast<TasksSetting>();
  ASSERT_EQ(idents(setting), (Strings{"desktop", "bare"}));
  const Task& desktop = *setting.tasks[0];
  EXPECT_EQ(desktop.name, "Desktop");
  EXPECT_TRUE(desktop.enabled && desktop.selected && !desktop.visible);
  const Task& bare = *setting.tasks[1];
  EXPECT_EQ(bare.name, "");
  EXPECT_TRUE(!bare.enabled && !bare.selected && bare.visible);
  EXPECT_TRUE(setting.is_valid());

  // The same task list turns invalid once the system information says that the repository cannot
  // be reached.
  SettingsManager::systeminfo->has_valid_repository = false;
  EXPECT_EQ(SettingsManager::create_tasks_setting(config, list)->error(), "Repository unavailable");
  // The flags of a task take yes and no; "true" is an error, not a synonym.
  EXPECT_THROW(SettingsManager::create_tasks_setting(config, YAML::Load("t: {Mark: 'true'}")),
               std::runtime_error);
}

TEST_F(SettingsManagerTest, SecurityFeaturesFindTheirControlPrograms) {
  create_systeminfo();
  TempDir dir;
  // The lookup goes through "security" below the scripts folder, then the common folder, and ends
  // with /usr/sbin inside the target system. "both" lies in the first two, so the first has to
  // win.
  dir.write("scripts/security/both", "", true);
  dir.write("common/both", "", true);
  dir.write("common/common-only", "", true);
  // A folder does not count as a program, so this one falls through to /usr/sbin, whereas a link
  // to a regular file is accepted.
  fs::create_directories(dir / "common/folder");
  fs::create_symlink(dir / "common/common-only", dir / "common/linked");
  // Paths that cannot be looked at are no programs of ours.
  fs::create_symlink("loop", dir / "common/loop");
  fs::create_symlink(dir / "common/loop", dir / "scripts/security/loop");
  config["scripts_path"] = (dir / "scripts").string();
  config["security_scripts_path"] = (dir / "common").string();
  // The last id has 5000 characters, more than a file name may have on the usual Linux file
  // systems. Like the circular link, it makes the lookup itself fail, which has to count as not
  // found and must not throw.
  config["security_features"] = YAML::Load(R"([
    {id: both, name: Both, depends: [x], packages: [pkg], use_username: true},
    {id: common-only, name: ""},
    {id: folder},
    {id: linked},
    {id: tevra-terminal-lock},
    {id: loop},
    {id: )" + std::string(5000, 'n') + R"(}])");
  SettingsManager::create_security_setting(config);
  const auto& features = SettingsManager::security->features;
  ASSERT_EQ(features.size(), 7u);
  struct Expected {
    std::string path;
    bool chrooted;
    std::string name;
  };
  // A chrooted program is one expected in the target system, hence the flag on the /usr/sbin paths
  // alone. An empty name is kept, a missing one is replaced by the id, and tevra-terminal-lock
  // brings a name of its own.
  const std::vector<Expected> expected{
      {(dir / "scripts").string() + "/security/both", false, "Both"},
      {(dir / "common").string() + "/common-only", false, ""},
      {"/usr/sbin/folder", true, "folder"},
      {(dir / "common").string() + "/linked", false, "linked"},
      {"/usr/sbin/tevra-terminal-lock", true, "Enable console lock"},
      {"/usr/sbin/loop", true, "loop"},
      {"/usr/sbin/" + std::string(5000, 'n'), true, std::string(5000, 'n')},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(features[i]->executable.path, expected[i].path) << i;
    EXPECT_EQ(features[i]->executable.chrooted, expected[i].chrooted) << i;
    EXPECT_EQ(features[i]->name, expected[i].name) << i;
    EXPECT_TRUE(features[i]->enabled && !features[i]->selected && features[i]->visible) << i;
  }
  EXPECT_TRUE(features[0]->executable.use_username);
  EXPECT_FALSE(features[1]->executable.use_username);
  // The description comes from the package list: a feature without packages has none.
  EXPECT_EQ(features[0]->desc, "additional packages may be installed");
  EXPECT_EQ(features[1]->desc, "");
  EXPECT_EQ(features[0]->dependencies, std::vector<ComponentId>{ComponentId("x")});

  // The id becomes the last part of a path, so an empty id, a dot name or one with a slash could
  // lead out of the script folders.
  for (const std::string id : {"", ".", "..", "../../bin/sh", "a/b"}) {
    config["security_features"] = YAML::Load("[{id: \"" + id + "\"}]");
    EXPECT_THROW(SettingsManager::create_security_setting(config), std::runtime_error) << id;
  }
  // Without features, the missing scripts folder is no error.
  config["security_features"] = YAML::Load("[]");
  config.remove("security_scripts_path");
  SettingsManager::create_security_setting(config);
  EXPECT_TRUE(SettingsManager::security->features.empty());
}

TEST_F(SettingsManagerTest, AValueOfTheWrongTypeNamesItsFileAndKey) {
  create_systeminfo();
  struct Case {
    const char* key;
    const char* value;
    // One signature for all creators lets a table row choose its own; a creator ignores the node
    // it has no use for.
    std::function<void(const YAML::Node&, const YAML::Node&)> create;
    std::string named;
  };
  const auto disk = [](const YAML::Node& c, const YAML::Node&) {
    SettingsManager::create_disk_setting(c);
  };
  // The lists are also asked for, so that a wrong type found at lookup counts as well as one found
  // at creation.
  const auto zones = [](const YAML::Node& c, const YAML::Node&) {
    SettingsManager::create_timezone_setting(c);
    SettingsManager::timezone->available_timezones("ru");
    SettingsManager::timezone->default_timezone("ru");
  };
  const auto security = [](const YAML::Node& c, const YAML::Node&) {
    SettingsManager::create_security_setting(c);
  };
  const auto archives = [](const YAML::Node& c, const YAML::Node&) {
    SettingsManager::create_archives_setting(c);
  };
  const auto task_list = [](const YAML::Node& c, const YAML::Node& t) {
    SettingsManager::create_components_setting(c, t);
  };
  // Searched for as a part of the message, so the folder in front of the file name does not
  // matter.
  const std::string file = "installer.yaml: key '";
  // The expected key path leaves out list positions: a bad entry in the source list is reported as
  // "repos/sources". Tasks are named by their own key, as in "desktop/Enable".
  const std::vector<Case> cases{
      {"repos", "{sources: [{url: http://a}], debootstrap: x}", disk, file + "repos/sources'"},
      {"repos", "{sources: http://a, debootstrap: x}", disk, file + "repos/sources'"},
      {"repos", "{sources: {url: http://a}, debootstrap: x}", disk, file + "repos/sources'"},
      {"timezone_settings", "{timezones_by_locale: {ru: {timezones: {a: b}}}}", zones,
       file + "timezone_settings/timezones_by_locale/ru/timezones'"},
      {"timezone_settings", "{timezones_by_locale: {ru: {default: [a]}}}", zones,
       file + "timezone_settings/timezones_by_locale/ru/default'"},
      {"security_features", "[{id: [a]}]", security, file + "security_features/id'"},
      {"security_features", "[{id: a, packages: [[p]]}]", security,
       file + "security_features/packages'"},
      {"security_features", "[{id: a, depends: [{x: y}]}]", security,
       file + "security_features/depends'"},
      {"archives", "[{name: {a: b}, path: /a}]", archives, file + "archives/name'"},
      {"tasks", "{desktop: {Description: D, Enable: maybe}}", task_list,
       "tasks.yaml: key 'desktop/Enable'"},
      {"tasks", "{desktop: {Description: D, Show: 1}}", task_list,
       "tasks.yaml: key 'desktop/Show'"},
  };
  for (const auto& c : cases) {
    // A fresh clone per row keeps one row's faulty value out of the next.
    YAML::Node changed = YAML::Clone(config);
    YAML::Node task_list_node = YAML::Load("{}");
    // "tasks" marks the rows whose value replaces the task list instead of a key of the
    // configuration.
    if (std::string(c.key) == "tasks")
      task_list_node = YAML::Load(c.value);
    else
      changed[c.key] = YAML::Load(c.value);
    try {
      c.create(changed, task_list_node);
      ADD_FAILURE() << c.value;
    } catch (const ConfigLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

namespace {

// A registry that replaces one creator.
struct FixedUserRegistry : SettingsManager {
  // Hides the inherited static function of the same name; static functions have no virtual
  // dispatch. It fills the inherited static member, so the result is visible through
  // SettingsManager as well.
  static void create_user_setting(const YAML::Node&) {
    user.set(std::make_shared<UserSetting>("fixed"));
  }
};

}  // namespace

TEST_F(SettingsManagerTest, ADerivedRegistryReplacesSingleCreators) {
  // The registry type is passed as a template argument, which is how the replacement gets called;
  // the host name still comes from the inherited creator.
  SettingsManager::create_settings_as<FixedUserRegistry>(config, tasks);
  EXPECT_EQ(SettingsManager::user->username, "fixed");
  EXPECT_EQ(SettingsManager::hostname->hostname, "tevralinux");
}

// A locale name becomes part of file names and commands: one far longer than
// any real name is refused where it is configured, by file and key.
TEST_F(SettingsManagerTest, AnOverlongLocaleNameNamesItsFileAndKey) {
  const std::string name(200000, 'r');
  // "ru_RU." has 6 characters, so the filling brings the name to exactly the limit: with 64
  // allowed, 58 letters are added. This name must still be accepted.
  const std::string at_limit = "ru_RU." + std::string(kMaxLocaleNameLength - 6, 'u');
  struct Case {
    std::vector<std::string> keys;
    std::string named;
  };
  // The keys lead to the value to replace, with digits as list positions. The reported name leaves
  // the position out.
  const std::vector<Case> cases{
      {{"installer_locale", "default"}, "installer_locale/default"},
      {{"installer_locale", "all", "0"}, "installer_locale/all"},
      {{"system_locale", "default"}, "system_locale/default"},
      {{"system_locale", "all", "1"}, "system_locale/all"},
      {{"system_locale", "country_default", "RU", "0"}, "system_locale/country_default/RU"},
  };
  for (const auto& c : cases) {
    for (const std::string& value : {name, at_limit}) {
      YAML::Node changed = YAML::Clone(config);
      YAML::Node node = changed;
      // reset() makes the handle point at the next level, while a plain assignment would overwrite
      // the current level in the tree. A single digit is used as a number, since it is an index
      // into a sequence.
      for (const auto& key : c.keys)
        node.reset(key.size() == 1 && std::isdigit(key[0]) ? node[std::stoi(key)] : node[key]);
      // Here the assignment is meant to write: the handle still refers to a place inside
      // "changed", so the new value lands there.
      node = value;
      SettingsManager::reset();
      try {
        SettingsManager::create_settings(changed, tasks);
        // Reached when nothing was thrown, which is right for the name at the limit and wrong for
        // the overlong one; the handler checks the reverse.
        EXPECT_LE(value.size(), kMaxLocaleNameLength) << c.named << ": refused nothing";
      } catch (const ConfigLoadError& e) {
        const std::string message = e.what();
        EXPECT_GT(value.size(), kMaxLocaleNameLength) << message.substr(0, 200);
        EXPECT_NE(message.find(ConfigLoader::config_file().string() + ": key '" + c.named + "'"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("longer than 64 characters"), std::string::npos) << message;
        // The refused name has 200000 characters, so a message this short cannot be quoting it in
        // full.
        EXPECT_LT(message.size(), 300u);
      }
    }
  }
}
