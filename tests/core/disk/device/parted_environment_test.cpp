// The answer libparted would get from dmidecode, decided without a child.
#include "core/disk/device/parted_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/commands.h"
#include "tests/support/test_support.h"

namespace {

using namespace tevra_installer::parted_environment;

TEST(PartedEnvironment, TakesOnlyApplesNamesForApple) {
  struct Case {
    std::string manufacturer;
    bool apple;
  };
  const Case cases[] = {
      {"Apple Inc.", true},   {"Apple Computer, Inc.", true},
      {"APPLE INC.", true},   {"Apple Inc. (test)", true},
      {"Apple", false},       {"Apple Computer", false},
      {" Apple Inc.", false}, {"Dell Inc.", false},
      {"QEMU", false},        {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_apple_manufacturer(c.manufacturer), c.apple) << c.manufacturer;
}

TEST(PartedEnvironment, ReadsTheFirstLineOfTheVendorFile) {
  const tevra_test::TempDir dir;
  EXPECT_TRUE(file_names_apple(dir.write("apple", "Apple Inc.\n").c_str()));
  EXPECT_TRUE(file_names_apple(dir.write("bare", "Apple Computer, Inc.").c_str()));
  EXPECT_FALSE(file_names_apple(dir.write("other", "LENOVO\n").c_str()));
  EXPECT_FALSE(file_names_apple(dir.write("second", "Dell Inc.\nApple Inc.\n").c_str()));
  EXPECT_FALSE(file_names_apple(dir.write("empty", "").c_str()));
  EXPECT_FALSE(file_names_apple((dir / "missing").c_str()));
}

// libparted runs dmidecode while it loads unless the variable is set by then:
// a program of the core started without it must run none.
TEST(PartedEnvironment, ProgramsOfTheCoreRunNoDmidecodeAtStart) {
  const tevra_test::TempDir dir;
  tevra_test::StubBin stubs;
  stubs.add("dmidecode", "echo ran >> '" + (dir / "ran").string() + "'");
  const tevra_test::ScopedEnv unset("PARTED_GPT_APPLE", std::nullopt);
  tevra_installer::run_command({CORE_PROGRAM}, {.enable_logging = false, .expect_success = false});
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  // parted itself, without our library, does run it: the stub is where
  // libparted looks.
  tevra_installer::run_command({"parted", "--version"}, {.enable_logging = false});
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
