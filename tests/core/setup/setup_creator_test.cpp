/*
 * Checks which concrete setup the creator picks for the current settings. The fixture builds the
 * global settings from the loaded configuration before each test. Tests then alter that shared
 * state, in place or by rebuilding one setting from changed YAML, and compare the dynamic type of
 * what comes back.
 */
#include "core/setup/setup_creator.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include <yaml-cpp/yaml.h>

#include "core/globvars.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/setup/archive/setup.h"
#include "core/setup/e2k8c/setup.h"
#include "core/setup/mips/setup.h"
#include "core/setup/oem/setup.h"
#include "core/translator.h"

using namespace tevra_installer;

namespace {

class SetupCreatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsManager::reset();
    std::tie(config, tasks) = ConfigLoader::load();
    SettingsManager::create_settings(config, tasks);
  }
  void TearDown() override {
    // The mode and the factory outlive a test, and SetUp restores neither: left set, they would
    // decide the next test's setup.
    oem_mode = false;
    SetupCreator::set_factory(nullptr);
    SettingsManager::reset();
    Translator::reset();
  }
  void use_archives(bool archives) {
    // Copying a YAML::Node shares its data, so without the clone the edits below would reach the
    // fixture's config.
    YAML::Node changed = YAML::Clone(config);
    if (archives)
      changed["archives"] = YAML::Load("[{name: base, path: /media/base.tar.gz}]");
    else
      changed.remove("archives");
    // Rebuilding the components alone keeps the arch and oem values a test has already put into
    // systeminfo.
    SettingsManager::create_components_setting(changed, tasks);
  }

  YAML::Node config;
  YAML::Node tasks;
};

}  // namespace

// OEM mode configures the installed system: its configuration may still list
// the archives the maker installed from, and they must not send the buyer
// into a disk installation.
TEST_F(SetupCreatorTest, ArchitectureThenOEMFlagThenComponentsKind) {
  struct Case {
    std::string arch;
    bool archives;
    bool oem;
    const std::type_info& expected;
  };
  // Architecture names match by exact case and win over the OEM flag: "mips" with oem gives
  // SetupMIPS, "MIPS" with oem falls through to SetupOEM. That flag in turn beats archives, as
  // "x86_64" with both shows.
  const Case cases[] = {
      {"e2k-8c", true, true, typeid(SetupE2K8C)},
      {"e2k-8c", false, false, typeid(SetupE2K8C)},
      {"mips", false, true, typeid(SetupMIPS)},
      {"mips", true, false, typeid(SetupMIPS)},
      {"E2K-8C", false, false, typeid(tevra_installer::Setup)},
      {"MIPS", false, true, typeid(SetupOEM)},
      {"x86_64", true, false, typeid(SetupArchive)},
      {"x86_64", true, true, typeid(SetupOEM)},
      {"MIPS", true, true, typeid(SetupOEM)},
      {"x86_64", false, true, typeid(SetupOEM)},
      {"x86_64", false, false, typeid(tevra_installer::Setup)},
      {"", false, false, typeid(tevra_installer::Setup)},
  };
  for (const auto& c : cases) {
    SettingsManager::systeminfo->arch = c.arch;
    SettingsManager::systeminfo->oem = c.oem;
    use_archives(c.archives);
    auto setup = SetupCreator::create();
    ASSERT_TRUE(setup);
    EXPECT_EQ(typeid(*setup), c.expected)
        << c.arch << " archives=" << c.archives << " oem=" << c.oem;
  }
}

// OEM mode has one source, the state read into oem_mode at start-up: the
// configuration's own flag changes nothing.
TEST_F(SetupCreatorTest, TheOEMModeAloneChoosesTheOEMSetup) {
  for (bool configured : {false, true}) {
    for (bool mode : {false, true}) {
      oem_mode = mode;
      config["oem"] = configured;
      // The mode reaches systeminfo when that is created, so each round has to rebuild it after
      // setting oem_mode.
      SettingsManager::create_systeminfo_setting(config);
      EXPECT_EQ(SettingsManager::systeminfo->oem, mode);
      auto setup = SetupCreator::create();
      EXPECT_EQ(typeid(*setup), mode ? typeid(SetupOEM) : typeid(tevra_installer::Setup))
          << "configured " << configured << ", mode " << mode;
    }
  }
}

TEST_F(SetupCreatorTest, EveryCallMakesANewSetupOverTheConfiguredTarget) {
  // Both setups stay alive until compared; a freed first one could lend its address to the second.
  auto first = SetupCreator::create();
  auto second = SetupCreator::create();
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->chroot.chroot(), SettingsManager::disk->target_path);
}

TEST_F(SetupCreatorTest, TheOEMSetupWorksOnTheRunningSystem) {
  SettingsManager::systeminfo->oem = true;
  auto setup = SetupCreator::create();
  // The hostname and user parts carry a chroot of their own, so each is checked besides the
  // setup's.
  EXPECT_EQ(setup->chroot.chroot(), "/");
  EXPECT_EQ(setup->hostname->chroot.chroot(), "/");
  EXPECT_EQ(setup->user->chroot.chroot(), "/");
}

TEST_F(SetupCreatorTest, AnInstalledFactoryReplacesTheChoice) {
  class FakeSetup : public tevra_installer::Setup {};
  SetupCreator::set_factory([] { return std::make_unique<FakeSetup>(); });
  EXPECT_EQ(typeid(*SetupCreator::create()), typeid(FakeSetup));
  // A null factory brings back the choice by settings.
  SetupCreator::set_factory(nullptr);
  EXPECT_EQ(typeid(*SetupCreator::create()), typeid(tevra_installer::Setup));
}

TEST_F(SetupCreatorTest, SettingsThatWereNeverCreatedFailTheChoice) {
  SettingsManager::reset();
  EXPECT_THROW(SetupCreator::create(), std::logic_error);
}
