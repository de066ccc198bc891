/*
 * Checks the layout templates: filling their placeholders, recognising an EFI system partition,
 * and reading template entries from YAML. A LayoutConfigFile keeps its source text; create_text()
 * fills in the device, the table type and a swap size derived from the memory size, and
 * create_data() goes on to parse the filled text. The shipped templates are taken through the
 * whole path, from the configuration file to a validated layout. Tests that depend on the memory
 * size set an override, which the fixture removes afterwards.
 */
#include "core/disk/config/layout_config_file.h"

#include <gtest/gtest.h>

#include "core/settings/config.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

// In bytes, the unit the memory override takes: 8 * kGiB has to come out as 8192 MiB.
constexpr std::uint64_t kGiB = 1073741824;

class LayoutConfigFileTest : public ::testing::Test {
 protected:
  // The override is set through a static function and would otherwise stay in force for tests that
  // run later in the same process.
  void TearDown() override { Utils::set_system_ram_size_override(std::nullopt); }
};

// Only fills the text and does not parse the result, so a failure reported here comes from the
// placeholders or braces.
std::string fill_failure(const std::string& text) {
  try {
    LayoutConfigFile(text).create_text("/dev/sda");
  } catch (const ConfigException& e) {
    return e.to_string();
  }
  return "(no failure)";
}

TEST_F(LayoutConfigFileTest, SwapSizeIsTheMemoryWithinBounds) {
  const LayoutConfigFile layout("{swap_partition_size}");
  // The result is held between 1024 and 32768 MiB. 512 MiB of memory is raised to 1024 MiB, 64 GiB
  // is cut to 32768 MiB, and a size of 0 also gives the lower bound.
  const struct {
    std::uint64_t ram;
    const char* text;
  } cases[] = {
      {512 * 1024 * 1024, "1024 MiB"}, {kGiB, "1024 MiB"},       {8 * kGiB, "8192 MiB"},
      {32 * kGiB, "32768 MiB"},        {64 * kGiB, "32768 MiB"}, {0, "1024 MiB"},
  };
  for (const auto& c : cases) {
    // The same layout object gives a new text after each change, so the memory size must be read
    // when filling and not when the layout is constructed.
    Utils::set_system_ram_size_override(c.ram);
    EXPECT_EQ(layout.create_text("/dev/sda"), c.text) << c.ram;
  }
}

TEST_F(LayoutConfigFileTest, TableIsGptOnlyWhenSupportedAndAsked) {
  const LayoutConfigFile plain("{table} {table}");
  const LayoutConfigFile gpt("{table}", {.gpt_support = true});
  EXPECT_EQ(plain.create_text("/dev/sda"), "msdos msdos");
  // Asking for GPT has no effect on a template that does not declare support for it.
  EXPECT_EQ(plain.create_text("/dev/sda", true), "msdos msdos");
  EXPECT_EQ(gpt.create_text("/dev/sda"), "msdos");
  EXPECT_EQ(gpt.create_text("/dev/sda", true), "gpt");
}

TEST_F(LayoutConfigFileTest, FillsOnlyItsThreePlaceholders) {
  const LayoutConfigFile layout("-disk -path {device} {{literal}} }} {{");
  // An inserted value is not scanned again: the {x} within the device name stays as it is, while
  // doubled braces in the template become single ones.
  EXPECT_EQ(layout.create_text("/dev/{x}"), "-disk -path /dev/{x} {literal} } {");
  EXPECT_EQ(LayoutConfigFile("no braces").create_text("/dev/sda"), "no braces");

  // A filled text is filled again by the console; doubled braces are then single.
  const std::string once = LayoutConfigFile("{{device}} {{").create_text("/dev/sda");
  EXPECT_EQ(once, "{device} {");
  // On this second fill {device} is a valid placeholder, but the single brace at the end has no
  // partner.
  EXPECT_EQ(fill_failure(once), "Unpaired brace in line 1 of the layout text");
  EXPECT_EQ(LayoutConfigFile("{{device}}").create_text("x"), "{device}");

  EXPECT_EQ(fill_failure("-disk -path {disk}"),
            "Unknown placeholder \"disk\" in line 1 of the layout text");
  EXPECT_EQ(fill_failure("a\nb {device!r}"),
            "Unknown placeholder \"device!r\" in line 2 of the layout text");
  EXPECT_EQ(fill_failure("{0}"), "Unknown placeholder \"0\" in line 1 of the layout text");
  EXPECT_EQ(fill_failure("\n\n{}"), "Empty placeholder in line 3 of the layout text");
  EXPECT_EQ(fill_failure("{device"), "Unpaired brace in line 1 of the layout text");
  EXPECT_EQ(fill_failure("x\n}"), "Unpaired brace in line 2 of the layout text");
  // The fill fails before anything is parsed.
  EXPECT_THROW(LayoutConfigFile("-partition {").create_data("/dev/sda"), ConfigException);
}

// A template whose EFI system partition is spelt with a final slash is
// still the one a machine started through UEFI is offered first.
TEST_F(LayoutConfigFileTest, FindsTheEfiSystemPartitionWhateverTheSpelling) {
  const std::string layout =
      "-disk -path {device} -table gpt -bootable\n"
      "-partition -size 512 MiB -filesystem fat32 -format -flags boot -mountpoint {efi}\n"
      "-partition -size max -filesystem ext4 -format -mountpoint /\n";
  // The last path makes sure that a mount point which merely begins with /boot/efi is not
  // accepted.
  const std::pair<const char*, bool> cases[] = {
      {"/boot/efi", true}, {"/boot/efi/", true}, {"//boot/efi", true}, {"/boot/efi2", false}};
  for (const auto& [efi, found] : cases) {
    std::string text = layout;
    // {efi} is this test's own marker, five characters long, and has to be replaced first because
    // the layout does not know it. {device} stays unfilled, so the check must work on the raw
    // template.
    text.replace(text.find("{efi}"), 5, efi);
    EXPECT_EQ(LayoutConfigFile(text).mounts_efi_system_partition(), found) << efi;
  }
}

TEST_F(LayoutConfigFileTest, KeepsItsDisplayData) {
  const LayoutConfigFile layout(
      "text",
      {.name = "Name", .filename = "f.conf", .gpt_support = true, .description = "Description"});
  EXPECT_EQ(layout.source_text(), "text");
  EXPECT_EQ(layout.name(), "Name");
  EXPECT_EQ(layout.filename(), "f.conf");
  EXPECT_TRUE(layout.gpt_support());
  EXPECT_EQ(layout.description(), "Description");
  // Without display data the texts are absent rather than empty, and GPT support is off.
  const LayoutConfigFile bare("text");
  EXPECT_FALSE(bare.name());
  EXPECT_FALSE(bare.filename());
  EXPECT_FALSE(bare.gpt_support());
  EXPECT_FALSE(bare.description());
}

TEST_F(LayoutConfigFileTest, EveryShippedTemplateGivesAValidLayout) {
  // Fixes the swap size, so that each swap partition below can be compared with "8192.0 MiB".
  Utils::set_system_ram_size_override(8 * kGiB);
  const YAML::Node config = ConfigLoader::load_mapping(ConfigLoader::config_file());
  const YAML::Node entries = config["disk_layout_templates"];
  // These stop the test at once, since looping over a missing or shortened list would check little
  // or nothing.
  ASSERT_TRUE(entries.IsSequence());
  ASSERT_GE(entries.size(), 3u);
  bool any_gpt = false;
  for (const auto& entry : entries) {
    const LayoutConfigFile layout = LayoutConfigFile::from_template_entry(entry);
    SCOPED_TRACE(layout.filename().value_or("?"));
    EXPECT_TRUE(layout.name());
    EXPECT_TRUE(layout.description());
    any_gpt = any_gpt || layout.gpt_support();
    // Both choices are tried on each template: one without GPT support must still give an msdos
    // table when GPT is asked for.
    for (bool use_gpt : {false, true}) {
      const auto data = layout.create_data("/dev/vda", use_gpt);
      // The message is built only when the check fails, which is when error() is there to be read.
      ASSERT_TRUE(data->validate()) << data->error()->to_string();
      ASSERT_EQ(data->devices_data().size(), 1u);
      const auto& disk = *data->devices_data()[0];
      EXPECT_EQ(disk.path(), "/dev/vda");
      EXPECT_EQ(disk.table(), layout.gpt_support() && use_gpt ? ConfigDeviceTable::Gpt
                                                              : ConfigDeviceTable::Msdos);
      bool has_root = false;
      bool has_swap = false;
      for (const auto& partition : disk.partitions_data()) {
        has_root =
            has_root || (partition->mountpoint() && partition->mountpoint()->string() == "/");
        if (partition->filesystem() == ConfigFilesystem::Swap) {
          has_swap = true;
          EXPECT_EQ(partition->size()->to_string(), "8192.0 MiB");
        }
      }
      EXPECT_TRUE(has_root);
      EXPECT_TRUE(has_swap);
    }
  }
  // At least one template must support GPT, otherwise the loop would never have expected a Gpt
  // table.
  EXPECT_TRUE(any_gpt);
}

TEST_F(LayoutConfigFileTest, ReadsATemplateEntry) {
  tevra_test::TempDir dir;
  const auto file = dir.write("mine.conf", "-disk -path {device}\n");
  auto entry = YAML::Load("{path: " + file.string() + "}");
  const LayoutConfigFile layout = LayoutConfigFile::from_template_entry(entry);
  // Only the name has a default text. The other display fields stay absent when the entry leaves
  // them out.
  EXPECT_EQ(layout.name(), "Untitled");
  EXPECT_FALSE(layout.description());
  EXPECT_FALSE(layout.filename());
  EXPECT_FALSE(layout.gpt_support());
  EXPECT_EQ(layout.source_text(), "-disk -path {device}\n");

  // A relative path is looked up under the data directory.
  EXPECT_EQ(LayoutConfigFile::template_file("layouts/standard.conf"),
            Utils::data_dir() / "layouts" / "standard.conf");
  // An entry without a path is a configuration error, while a path to a file that does not exist
  // fails on reading. EXPECT_THROW also accepts types derived from the one it names.
  EXPECT_THROW(LayoutConfigFile::from_template_entry(YAML::Load("{name: x}")), ConfigLoadError);
  EXPECT_THROW(LayoutConfigFile::from_template_entry(
                   YAML::Load("{path: " + (dir / "missing").string() + "}")),
               std::runtime_error);
}

// A value of the wrong type would otherwise reach the user as a parser
// message, or as a layout named "null".
TEST_F(LayoutConfigFileTest, WrongTypesInATemplateEntryNameTheFileAndKey) {
  tevra_test::TempDir dir;
  const auto file = dir.write("mine.conf", "-disk -path {device}\n");
  const std::string path_line = "path: " + file.string() + "\n";
  struct Case {
    std::string key;
    std::string value;
  };
  std::vector<Case> cases;
  // Each key is tried with a list, a null and a mapping. The word "maybe" is added for gpt_support
  // alone, because as a text it would be valid for the other keys.
  for (const char* key : {"name", "description", "filename", "path", "gpt_support"}) {
    for (const char* value : {"[a, b]", "~", "{x: 1}"})
      cases.push_back({key, value});
  }
  cases.push_back({"gpt_support", "maybe"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + ": " + c.value);
    // The good path line is left out when the path itself is under test, so that the entry does
    // not hold that key twice.
    const auto entry =
        YAML::Load((c.key == "path" ? "" : path_line) + c.key + ": " + c.value + "\n");
    try {
      LayoutConfigFile::from_template_entry(entry);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigLoadError& e) {
      EXPECT_EQ(std::string(e.what()), ConfigLoader::config_file().string() +
                                           ": key 'disk_layout_templates/" + c.key +
                                           "' has a value of the wrong type");
    }
  }
  // Numbers and words are texts.
  const auto layout = LayoutConfigFile::from_template_entry(
      YAML::Load(path_line + "name: 12\nfilename: yes\ngpt_support: yes\n"));
  // The key decides how a value is read: the same word yes is a text as the filename and true as
  // gpt_support.
  EXPECT_EQ(layout.name(), "12");
  EXPECT_EQ(layout.filename(), "yes");
  EXPECT_TRUE(layout.gpt_support());
}

}  // namespace
}  // namespace tevra_installer
