// Every text of the layout language is kept untranslated until it is shown:
// an error made in one language reads in another after a change, the
// messages, the values that are texts themselves and the prefix alike.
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

// Builds a small German catalogue in a temporary directory and points the translator at it through
// an environment variable. The directory is declared before the variable's guard, so it is
// destroyed after it.
class LayoutTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry with the empty msgid is the catalogue's header. It declares UTF-8, which the
    // umlaut in "Einhängepunkt" needs.
    const auto po =
        data_.write("de.po",
                    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                    "msgid \"Error in block\"\nmsgstr \"Fehler im Block\"\n\n"
                    "msgid \"Gb\"\nmsgstr \"GB\"\n\n"
                    "msgid \"Size value must be number\"\nmsgstr \"Keine Zahl\"\n\n"
                    "msgid \"Invalid mountpoint \\\"{mountpoint}\\\"\"\n"
                    "msgstr \"Falscher Einhängepunkt {mountpoint}\"\n\n"
                    "msgid \"The layout needs {needed}, disk {disk} has {size}\"\n"
                    "msgstr \"Das Layout braucht {needed}, {disk} hat {size}\"\n");
    // The path follows gettext's layout of language, LC_MESSAGES and domain, so "de" here must
    // match the name given to change_locale.
    const auto mo = data_.path() / "translations" / "de" / "LC_MESSAGES" / "tevra_installer.mo";
    std::filesystem::create_directories(mo.parent_path());
    const auto result = run_command({"msgfmt", "-o", mo.string(), po.string()},
                                    {.enable_logging = false, .expect_success = false});
    // A fatal failure in SetUp keeps the test body from running, so a failed msgfmt is not
    // mistaken for a missing translation.
    ASSERT_TRUE(result.is_success());
    data_dir_.emplace("TEVRA_INSTALLER_DATA_DIR", data_.path().string());
    // Resetting after the variable is set keeps translator state from before out of this test.
    // TearDown likewise restores the variable first and resets second.
    Translator::reset();
  }

  void TearDown() override {
    data_dir_.reset();
    Translator::reset();
  }

  tevra_test::TempDir data_;
  std::optional<tevra_test::ScopedEnv> data_dir_;
};

TEST_F(LayoutTranslationTest, ErrorsMadeInOneLanguageReadInTheLanguageOfTheMoment) {
  const auto block = std::make_shared<BlockData>(BlockType::Disk, "-path x");
  const Mountpoint mountpoint("home");
  const ConfigException mountpoint_error(*mountpoint.error(), block);
  // 3145728 sectors of 512 bytes are 1610612736 bytes, which is 1.5 times 2^30 and so reads "1.5
  // Gb".
  const Size size(512, {.sectors = 3145728});
  // The disk path is a plain string argument, while the two sizes are passed as texts, so their
  // unit can still change with the language.
  const ConfigError size_error({"The layout needs {needed}, disk {disk} has {size}",
                                {{"disk", "/dev/x"}},
                                {{"needed", size.text()}, {"size", size.text()}}});
  const SizeData number_error(std::vector<std::string>{"x", "GiB"});
  const std::string english = "Error in block - \"-disk -path x\". Invalid mountpoint \"home\"";
  EXPECT_EQ(mountpoint_error.to_string(), english);
  EXPECT_EQ(size_error.to_string(), "The layout needs 1.5 Gb, disk /dev/x has 1.5 Gb");

  // The objects above are not rebuilt after the change, so the German results show that they
  // translate on reading.
  Translator::change_locale("de");
  EXPECT_EQ(mountpoint_error.to_string(),
            "Fehler im Block - \"-disk -path x\". Falscher Einhängepunkt home");
  EXPECT_EQ(translated_message(mountpoint_error), mountpoint_error.to_string());
  // what() is the exception: it keeps the English text from when the error was made.
  EXPECT_EQ(mountpoint_error.what(), english);
  EXPECT_EQ(size_error.to_string(), "Das Layout braucht 1.5 GB, /dev/x hat 1.5 GB");
  EXPECT_EQ(size.string(), "1.5 GB");
  EXPECT_EQ(tevra_test::shown(number_error.error()), "Keine Zahl");
}

}  // namespace
}  // namespace tevra_installer
