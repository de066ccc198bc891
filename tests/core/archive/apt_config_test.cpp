#include "core/archive/apt_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tevra_installer;

namespace {

AptDateChecks checks_of(const std::vector<std::string>& files) {
  AptConfiguration configuration;
  for (const auto& file : files)
    configuration.read(file);
  return configuration.date_checks();
}

// The date checks in the forms apt's configuration takes: a full name, a
// scope of braces, names in any case, a value quoted or bare, comments of
// each kind; a later file wins, and "#clear" brings the default back.
TEST(AptConfiguration, GivesTheDateChecksAsAptReadsThem) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    AptDateChecks checks;
  } cases[] = {
      {"nothing", {}, {}},
      {"full names",
       {"Acquire::Check-Valid-Until \"false\";\nAcquire::Check-Date \"0\";\n"},
       {.check_date = false, .check_valid_until = false}},
      {"a scope",
       {"Acquire {\n  Check-Valid-Until false;\n  Max-FutureTime \"86400\";\n};\n"},
       {.check_valid_until = false, .max_future = 86400}},
      {"nested scopes and case",
       {"acquire { check-date { }; }; ACQUIRE::CHECK-DATE off;"},
       {.check_date = false}},
      {"comments",
       {"// Acquire::Check-Date \"false\";\n# Acquire::Check-Date \"false\";\n"
        "/* Acquire::Check-Date\n \"false\"; */ Acquire::Min-ValidTime \"60\"; // x\n"},
       {.min_valid = 60}},
      {"a later file", {"Acquire::Check-Date \"false\";", "Acquire::Check-Date \"yes\";"}, {}},
      {"#clear", {"Acquire::Check-Date \"false\";", "#clear Acquire::Check-Date;"}, {}},
      {"a word apt does not read", {"Acquire::Check-Date \"maybe\";"}, {}},
      {"a quoted semicolon",
       {"Acquire::Max-ValidTime \"10;\"; Acquire::Check-Date \"no\";"},
       {.check_date = false, .max_valid = 10}},
      {"other names", {"Acquire::http::Check-Date \"false\"; APT::Check-Date \"false\";"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checks_of(c.files), c.checks) << c.name;
}

// apt reads the files of apt.conf.d without a period or ending in ".conf",
// made of letters, digits and "_-.:".
TEST(AptConfiguration, IsReadFromTheFilesAptReads) {
  for (const char* name : {"70debconf", "99local.conf", "a_b-c:d.conf"})
    EXPECT_TRUE(is_apt_conf_file(name)) << name;
  for (const char* name : {"70debconf.dpkg-old", "local.conf~", ".hidden", "x y", "local.conf."})
    EXPECT_FALSE(is_apt_conf_file(name)) << name;
}

}  // namespace
