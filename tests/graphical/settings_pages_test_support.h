// The settings of the shipped configuration, created for a settings page test.
#pragma once

#include <gtest/gtest.h>

#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

namespace tevra_test {

class ShippedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tevra_installer::SettingsManager::reset();
    auto [config, tasks] = tevra_installer::ConfigLoader::load();
    tevra_installer::SettingsManager::create_settings(config, tasks);
    tevra_installer::SettingsManager::disk->target_path = unused_target();
  }
  void TearDown() override {
    tevra_installer::SettingsManager::reset();
    tevra_installer::Translator::reset();
  }
};

}  // namespace tevra_test
