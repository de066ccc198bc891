/*
 * These tests cover what a single security feature adds to a component: a display name looked up
 * by identifier, a description built from its packages, and a state obtained by running its
 * control tool. Small shell scripts take the place of the tools, so their exit status decides the
 * result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/security_feature.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

// The tool is marked chrooted here on purpose, so that the activity test can show that the mark
// does not keep it from running on this system.
SecurityFeature feature(std::vector<std::string> packages, const std::string& path = "/nowhere",
                        const std::string& full_desc = "") {
  return SecurityFeature(ComponentId("tevra-firewall-control"), "Firewall", "", full_desc, true,
                         false, true, {}, Executable{.path = path, .chrooted = true},
                         std::move(packages));
}

}  // namespace

// The lookup is case-sensitive, and an identifier without an entry comes back unchanged, the empty
// one included.
TEST(SecurityFeature, NameTableLooksUpExactIdentifiers) {
  struct Case {
    const char* ident;
    const char* name;
  } cases[] = {
      {"tevra-firewall-control", "Enable ufw firewall"},
      {"oem_installation", "OEM installation"},
      {"install_32bit_grub", "Install 32-bit bootloader"},
      {"tevra-tracing-lock", "Disable ptrace capability"},
      {"tevra-kernguard-control", "Use Hardened kernel"},
      {"Tevra-Firewall-Control", "Tevra-Firewall-Control"},
      {"tevra-unknown-lock", "tevra-unknown-lock"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SecurityFeature::get_name_by_id(c.ident), c.name) << c.ident;
  // Adding or removing a table entry means changing this count as well.
  EXPECT_EQ(SecurityFeature::name_by_id().size(), 19u);
}

TEST(SecurityFeature, FullDescriptionListsThePackagesOnItsLastLine) {
  const std::string note =
      "If the corresponding OS components are not selected,\n"
      "then the following packages with their dependencies will be installed:\n";
  EXPECT_EQ(feature({"ufw", "gufw", "iptables"}).full_desc(), note + "ufw,gufw,iptables");
  EXPECT_EQ(feature({"ufw"}).full_desc(), note + "ufw");
  // Without packages there is nothing to list, so the note is left out and the given text, empty
  // or not, is returned as it is.
  EXPECT_EQ(feature({}).full_desc(), "");
  EXPECT_EQ(feature({}, "/nowhere", "Given text").full_desc(), "Given text");

  // Translated first, then filled: the Russian note still ends in the names.
  Translator::change_locale("ru");
  const std::string ru = feature({"ufw", "gufw"}).full_desc();
  // The text is built while Russian is active and compared after the reset, which keeps the
  // language from reaching later tests.
  Translator::reset();
  EXPECT_EQ(ru,
            "Если соответствующие компоненты ОС не выбраны,\n"
            "то будут установлены следующие пакеты с их зависимостями:\n"
            "ufw,gufw");
}

TEST(SecurityFeature, IsActiveRunsTheToolOnTheRunningSystem) {
  tevra_test::TempDir dir;
  // This script succeeds only when its first argument is "status", so it also checks how the tool
  // is called.
  const auto on = dir.write("tevra-on-control", "#!/bin/sh\n[ \"$1\" = status ]\n", true);
  const auto off = dir.write("tevra-off-control", "#!/bin/sh\nexit 1\n", true);
  EXPECT_TRUE(feature({}, on.string()).is_active());  // chrooted, yet run here
  EXPECT_FALSE(feature({}, off.string()).is_active());
  // A program that does not exist counts as inactive and raises no error.
  EXPECT_FALSE(feature({}, (dir / "missing").string()).is_active());

  const Executable plain{.path = "/usr/bin/tool"};
  EXPECT_FALSE(plain.chrooted);
  EXPECT_FALSE(plain.use_username);
}
