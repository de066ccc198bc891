#include "oem_tool/utils.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tevra_installer_qt_oem_integration {
namespace {

using tevra_installer::TevraEdition;

class FixedProbe : public IntegrityProbe {
 public:
  explicit FixedProbe(IntegrityReading r) : r_(r) {}
  IntegrityReading read() const override { return r_; }

 private:
  IntegrityReading r_;
};

TEST(OemToolUtilsTest, MaximumLevelOnlyOrNoMechanism) {
  struct Case {
    const char* what;
    IntegrityReading reading;
    bool expected;
  };
  const Case cases[] = {
      {"no mechanism", {.present = false}, true},
      {"at the maximum", {.present = true, .level = 0x3f}, true},
      {"below it", {.present = true, .level = 0x3e}, false},
      {"zero", {.present = true, .level = 0}, false},
      {"unreadable", {.present = true, .level = std::nullopt}, false},
  };
  for (const auto& c : cases) {
    for (auto edition : {TevraEdition::PE, TevraEdition::OE}) {
      EXPECT_EQ(Utils::is_current_process_has_max_mic(edition, FixedProbe(c.reading)), c.expected)
          << c.what;
    }
  }
}

TEST(OemToolUtilsTest, SystemProbeReadsTheKernelFilesAndFailsClosed) {
  tevra_test::TempDir dir;
  SystemIntegrityProbe::Paths paths{.mechanism = dir / "mic", .process_level = dir / "current"};
  SystemIntegrityProbe probe(paths);
  EXPECT_FALSE(probe.read().present);
  EXPECT_TRUE(Utils::is_current_process_has_max_mic(TevraEdition::OE, probe));

  std::filesystem::create_directory(dir / "mic");
  EXPECT_TRUE(probe.read().present);
  EXPECT_FALSE(probe.read().level);  // no level file
  EXPECT_FALSE(Utils::is_current_process_has_max_mic(TevraEdition::OE, probe));

  struct Case {
    const char* text;
    std::optional<unsigned> level;
  };
  for (auto c : {Case{"3f\n", 0x3f}, Case{"1", 1}, Case{"", std::nullopt},
                 Case{"zz\n", std::nullopt}, Case{"3f junk", std::nullopt}}) {
    dir.write("current", c.text);
    EXPECT_EQ(probe.read().level, c.level) << c.text;
  }

  // Files that exist but cannot be read count as the lowest level, even for
  // root: a level that is a folder, a mechanism reached through a link loop.
  std::filesystem::remove(dir / "current");
  std::filesystem::create_directory(dir / "current");
  EXPECT_FALSE(Utils::is_current_process_has_max_mic(TevraEdition::OE, probe));
  std::filesystem::remove(dir / "mic");
  std::filesystem::create_symlink(dir / "loop", dir / "loop2");
  std::filesystem::create_symlink(dir / "loop2", dir / "loop");
  SystemIntegrityProbe looped({.mechanism = dir / "loop" / "mic", .process_level = dir / "x"});
  EXPECT_TRUE(looped.read().present);
  EXPECT_FALSE(Utils::is_current_process_has_max_mic(TevraEdition::OE, looped));
}

}  // namespace
}  // namespace tevra_installer_qt_oem_integration
