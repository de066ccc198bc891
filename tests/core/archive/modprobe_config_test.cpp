// modprobe's configuration brings modules by aliases and softdeps, looked up
// as kmod looks them up.
#include "core/archive/modprobe_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tevra_installer;

namespace {

using Names = std::vector<std::string>;

}  // namespace

// The lines kmod reads: a "\" goes on in the next line, "-" is "_" but in a
// pattern's brackets, softdep names stand after "pre:" or "post:", and other
// commands and comments say nothing.
TEST(ModprobeRules, ReadsTheLinesAsKmodDoes) {
  ModprobeRules rules;
  rules.read(
      "# alias commented wifi\n"
      "alias my-wifi iwl-wifi\n"
      "alias pci:v0000[a-f]* e1000\n"
      "options iwlwifi power_save=1\n"
      "blacklist ath9k\n"
      "softdep ext4 pre: crc32c \\\n  post: crypto-md5 fat\n"
      "softdep cifs gcm\n"
      "install dummy /bin/true\n");
  std::size_t tries = 0;
  const auto aliases = [&](const std::string& name) {
    Names names;
    rules.aliases().find(name, names, tries);
    return names;
  };
  EXPECT_EQ(aliases("my_wifi"), Names{"iwl_wifi"});
  EXPECT_EQ(aliases("commented"), Names{});
  EXPECT_EQ(aliases("pci:v0000a1"), Names{"e1000"});
  EXPECT_EQ(aliases("pci:v0000_1"), Names{});
  Names softdeps;
  rules.softdeps().find("ext4", softdeps, tries);
  EXPECT_EQ(softdeps, (Names{"crc32c", "crypto-md5", "fat"}));
  softdeps.clear();
  rules.softdeps().find("cifs", softdeps, tries);
  EXPECT_EQ(softdeps, Names{});
  EXPECT_FALSE(rules.overflowed());
}

// A name is looked up in the configuration's aliases, then among the
// kernel's modules, then in its modules.alias, each giving every match; a
// module's softdeps are those of every line that matches it.
TEST(ModprobeLookup, FindsANameAsModprobeDoes) {
  ModprobeRules configuration;
  configuration.read(
      "alias mywifi iwlwifi\nalias mywifi iwlmvm\nalias ext4 ext4_new\n"
      "softdep ahci post: mywifi\nsoftdep ah* pre: libahci\nalias jbd2* jbd2_new\n");
  ModprobeRules kernel;
  kernel.read(
      "alias fs-ext3 ext4\nalias crypto-crc32c crc32c_generic\nalias crypto-crc32c crc32c_intel\n"
      "alias pci:v00008086d*sv*sd*bc01sc06i01* ahci\n");
  kernel.read(
      "# Soft dependencies extracted from modules themselves.\n"
      "softdep jbd2 pre: crypto-crc32c\n");
  const std::set<std::string> modules{"iwlwifi", "ahci", "jbd2", "ext4", "crc32c_generic"};
  ModprobeLookup lookup(configuration, kernel,
                        [&](std::string_view name) { return modules.contains(std::string(name)); });
  EXPECT_EQ(lookup.modules("mywifi"), (Names{"iwlwifi", "iwlmvm"}));
  EXPECT_EQ(lookup.modules("ext4"), Names{"ext4_new"});
  EXPECT_EQ(lookup.modules("ahci"), Names{"ahci"});
  // A pattern whose plain start is the whole name matches it.
  EXPECT_EQ(lookup.modules("jbd2"), Names{"jbd2_new"});
  EXPECT_EQ(lookup.modules("fs-ext3"), Names{"ext4"});
  EXPECT_EQ(lookup.modules("crypto-crc32c"), (Names{"crc32c_generic", "crc32c_intel"}));
  EXPECT_EQ(lookup.modules("pci:v00008086d00001234sv1sd2bc01sc06i01"), Names{"ahci"});
  EXPECT_EQ(lookup.modules("missing"), Names{});
  EXPECT_EQ(lookup.softdeps("ahci"), (Names{"mywifi", "libahci"}));
  EXPECT_EQ(lookup.softdeps("jbd2"), Names{"crypto-crc32c"});
  EXPECT_FALSE(lookup.exhausted());
}

// A damaged archive's rules and names take bounded work: past the bound of
// rules the reading has overflowed, past that of patterns tried the lookup
// is exhausted. Only the patterns whose plain start begins a name are tried.
TEST(ModprobeLookup, RulesAndTriesAreBounded) {
  std::string many;
  for (std::size_t i = 0; i <= ModprobeRules::kMostRules; ++i)
    many += "alias a" + std::to_string(i) + " m\n";
  ModprobeRules overflowing;
  overflowing.read(many);
  EXPECT_TRUE(overflowing.overflowed());

  std::string patterns;
  for (int i = 0; i < 4096; ++i)
    patterns += "alias pci:v*d" + std::to_string(i) + "* m\n";
  ModprobeRules configuration, kernel;
  kernel.read(patterns);
  ModprobeLookup lookup(configuration, kernel, [](std::string_view) { return false; });
  std::size_t names = 0;
  for (; !lookup.exhausted() && names < 100000; ++names)
    lookup.modules("pci:v" + std::to_string(names));
  EXPECT_TRUE(lookup.exhausted());
  EXPECT_LT(names, 100000u);
}

// A softdep may name a great many modules, matching every module: the names
// it gives count as tries too.
TEST(ModprobeLookup, NamesGivenAreBounded) {
  std::string names;
  for (int name = 0; name < 100000; ++name)
    names += " s" + std::to_string(name);
  ModprobeRules configuration, kernel;
  configuration.read("softdep * pre:" + names + "\n");
  ModprobeLookup lookup(configuration, kernel, [](std::string_view) { return true; });
  std::size_t modules = 0;
  for (; !lookup.exhausted() && modules < 1000; ++modules)
    lookup.softdeps("m" + std::to_string(modules));
  EXPECT_TRUE(lookup.exhausted());
  EXPECT_LT(modules, 1000u);
}

// kmod reads no more of a name than a path holds: a longer one, as only a
// damaged archive gives, exhausts the lookup, whatever patterns match it.
TEST(ModprobeLookup, ANameLongerThanAPathExhaustsTheLookup) {
  const std::string plain(1 << 16, 'a');
  ModprobeRules configuration, kernel;
  configuration.read("alias " + plain + "* m\nalias aaa* short\nsoftdep " + plain + "* pre: n\n");
  for (const bool module : {false, true}) {
    ModprobeLookup lookup(configuration, kernel, [](std::string_view) { return false; });
    if (module)
      lookup.softdeps(plain + "b");
    else
      lookup.modules(plain + "b");
    EXPECT_TRUE(lookup.exhausted()) << module;
  }
  ModprobeLookup lookup(configuration, kernel, [](std::string_view) { return false; });
  EXPECT_EQ(lookup.modules(std::string(4000, 'a') + "b"), Names{"short"});
  EXPECT_FALSE(lookup.exhausted());
}
