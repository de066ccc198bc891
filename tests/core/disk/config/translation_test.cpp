// When each text of the layout language is translated: error prefixes and
// unit texts when shown, messages when the error is made.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/disk/config/size_data.h"
#include "core/disk/config/structures.h"
#include "core/disk/device/mountpoint.h"
#include "core/disk/device/size.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

class LayoutTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto po =
        data_.write("de.po",
                    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                    "msgid \"Error in block\"\nmsgstr \"Fehler im Block\"\n\n"
                    "msgid \"Gb\"\nmsgstr \"GB\"\n\n"
                    "msgid \"Size value must be number\"\nmsgstr \"Keine Zahl\"\n\n"
                    "msgid \"Invalid mountpoint \\\"{mountpoint}\\\"\"\n"
                    "msgstr \"Falscher Einhängepunkt {mountpoint}\"\n");
    const auto mo = data_.path() / "translations" / "de" / "LC_MESSAGES" / "tevra_installer.mo";
    std::filesystem::create_directories(mo.parent_path());
    const auto result = run_command({"msgfmt", "-o", mo.string(), po.string()},
                                    {.enable_logging = false, .expect_success = false});
    ASSERT_TRUE(result.is_success());
    data_dir_.emplace("TEVRA_INSTALLER_DATA_DIR", data_.path().string());
    Translator::reset();
  }

  void TearDown() override {
    data_dir_.reset();
    Translator::reset();
  }

  tevra_test::TempDir data_;
  std::optional<tevra_test::ScopedEnv> data_dir_;
};

TEST_F(LayoutTranslationTest, ShownTextsFollowTheLanguageMadeTextsKeepTheirs) {
  const ConfigError error("m", std::make_shared<BlockData>(BlockType::Disk, "-path x"));
  const Size size(512, {.sectors = 3145728});
  const SizeData english_size(std::vector<std::string>{"x", "GiB"});
  const Mountpoint english_mountpoint("home");
  EXPECT_EQ(error.to_string(), "Error in block - \"-disk -path x\". m");
  EXPECT_EQ(size.string(), "1.5 Gb");

  Translator::change_locale("de");
  EXPECT_EQ(error.to_string(), "Fehler im Block - \"-disk -path x\". m");
  EXPECT_EQ(size.string(), "1.5 GB");
  EXPECT_EQ(english_size.error(), "Size value must be number");
  EXPECT_EQ(english_mountpoint.error(), "Invalid mountpoint \"home\"");
  EXPECT_EQ(SizeData(std::vector<std::string>{"x", "GiB"}).error(), "Keine Zahl");
  EXPECT_EQ(Mountpoint("home").error(), "Falscher Einhängepunkt home");
}

}  // namespace
}  // namespace tevra_installer
