#include "core/setup/common/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/setup/archive/setup.h"
#include "core/setup/mips/setup.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

// The disk installation is not part of this version: every disk setup must
// say so through a failed run, never through a success or an exception.
TEST(Setup, AMissingDiskInstallationIsAFailedRunNotASuccess) {
  tevra_test::SetupSettings settings;
  tevra_installer::Setup common;
  SetupMIPS mips;
  SetupArchive archive;
  for (tevra_installer::Setup* setup : {&common, static_cast<tevra_installer::Setup*>(&mips),
                                        static_cast<tevra_installer::Setup*>(&archive)}) {
    std::vector<int> values;
    std::vector<bool> finished;
    ProgressManager::set_progress_callback(
        [&](int value, const std::string&) { values.push_back(value); });
    ProgressManager::set_finished_callback(
        [&](InstallationStatus& status) { finished.push_back(status.error); });
    tevra_test::LogSpy log;
    EXPECT_NO_THROW(setup->setup());
    EXPECT_EQ(values, std::vector<int>{0});
    EXPECT_EQ(finished, std::vector<bool>{true});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("\"create_partitions\" is not available"), std::string::npos)
        << log.lines()[0];
  }
}

TEST(Setup, MachineVariantsDifferOnlyInTheirDiskStep) {
  tevra_test::SetupSettings settings;
  SetupMIPS mips;
  SetupArchive archive;
  EXPECT_EQ(typeid(*mips.disk), typeid(DiskInstallMIPS));
  EXPECT_EQ(typeid(*archive.disk), typeid(DiskInstallArchive));
  EXPECT_EQ(typeid(*mips.user), typeid(UserInstall));
  EXPECT_EQ(typeid(*archive.hostname), typeid(HostnameInstall));
}
