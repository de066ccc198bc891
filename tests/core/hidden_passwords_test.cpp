#include "core/hidden_passwords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/commands.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::HasSubstr;
using ::testing::Not;

// The password of an address goes wherever the address stands in a text,
// and so does the password of a file named after one; the rest of the
// text, and an address without a password, stay as they are.
TEST(WithoutPasswords, HidesThePasswordOfEveryAddress) {
  const tevra_test::ScopedEnv proxy("http_proxy", std::nullopt);
  const struct {
    std::string text, shown;
  } cases[] = {
      {"E: Failed getting release file http://anna:s3cret@deb.example/debian/dists/x/Release",
       "E: Failed getting release file http://anna:***@deb.example/debian/dists/x/Release"},
      {"deb 'https://a:1@x.example' and ftp://b:2@y.example:21/d",
       "deb 'https://a:***@x.example' and ftp://b:***@y.example:21/d"},
      {"http://anna:p@ss@deb.example/debian", "http://anna:***@deb.example/debian"},
      {"http://anna@deb.example/debian mail@example.org http://deb.example/",
       "http://anna@deb.example/debian mail@example.org http://deb.example/"},
      {"-> \"/tmp/x/lists/partial/anna:s3cret@deb.example_debian_dists_x_InRelease\"",
       "-> \"/tmp/x/lists/partial/anna:***@deb.example_debian_dists_x_InRelease\""},
      {"http_proxy=anna:s3cret@proxy.example:3128", "http_proxy=anna:***@proxy.example:3128"},
      {"gpgv: Good signature from \"Archive Key <ftpmaster@debian.org>\"",
       "gpgv: Good signature from \"Archive Key <ftpmaster@debian.org>\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_passwords(c.text), c.shown) << c.text;
}

// A proxy's password is hidden however a program quotes the proxy: wget
// writes one without a scheme in a form of its own.
TEST(WithoutPasswords, HidesTheProxysPasswordInAnyForm) {
  const struct {
    const char* variable;
    const char* value;
    const char* line;
  } cases[] = {
      {"http_proxy", "anna:s3cret@127.0.0.1:3128",
       "Error in proxy URL ftp://anna/s3cret@127.0.0.1:3128: Must be HTTP."},
      {"HTTPS_PROXY", "http://anna:s3cret@proxy.example:3128/",
       "Connecting to anna:s3cret@proxy.example:3128"},
      {"ftp_proxy", "http://anna:s3%21cret@proxy.example/",
       "ftp://anna/s3!cret@proxy.example and anna:s3%21cret@proxy.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const tevra_test::ScopedEnv proxy(c.variable, c.value);
    const std::string shown = without_passwords(c.line);
    EXPECT_THAT(shown, Not(HasSubstr("s3"))) << shown;
    EXPECT_THAT(shown, HasSubstr("***"));
  }
  // A password of a letter or two is hidden where it stands before an
  // address's "@", not in every word that holds it.
  const tevra_test::ScopedEnv proxy("http_proxy", "anna:e@127.0.0.1:3128");
  EXPECT_EQ(without_passwords("Error in proxy URL ftp://anna/e@127.0.0.1:3128: see the release"),
            "Error in proxy URL ftp://anna/***@127.0.0.1:3128: see the release");
}

// Whatever a password holds (each character an address's user part may hold
// unescaped, a base64 token's "=", an escape, a letter or two, a word of the
// log), it is hidden in each form the installer's programs quote an address
// or a proxy: apt's and wget's lines, debootstrap's names of its lists, a
// proxy variable, wget's own form of a proxy.
TEST(WithoutPasswords, HidesEveryPasswordWhateverItHolds) {
  const char* const passwords[] = {
      "S3cret=Pw==", "Tok,x;S3cret", "Winter;2024", "pa(ss)", "it's",   "a!b$c&d*e+f",
      "p@ss:w@rd",   "S3%3Dcret",    "e",           "main",   "debian",
  };
  const char* const forms[] = {
      "Err:1 http://anna:{}@deb.example/debian bookworm InRelease",
      "URL:https://anna:{}@deb.example:8443/debian/dists/bookworm/InRelease [2351/2351]",
      "-> \"/target/var/lib/apt/lists/partial/anna:{}@deb.example_debian_dists_x_Release\"",
      "http_proxy=anna:{}@127.0.0.1:3128 wget -q",
      "Error in proxy URL ftp://anna/{}@127.0.0.1:3128: Must be HTTP.",
      "the connection to the proxy http://anna:{}@127.0.0.1:3128 was refused",
  };
  for (const char* password : passwords) {
    // Given to a program as an address, or as a proxy.
    hide_password_of(std::string("http://anna:") + password + "@deb.example/debian");
    const tevra_test::ScopedEnv proxy("http_proxy",
                                      std::string("http://anna:") + password + "@127.0.0.1:3128");
    for (std::string line : forms) {
      const std::size_t at = line.find("{}");
      // Nothing but the password goes.
      std::string expected = line;
      expected.replace(at, 2, "***");
      line.replace(at, 2, password);
      EXPECT_EQ(without_passwords(line), expected) << line;
    }
  }
  // A given password that stands as a plain word is a word of the log.
  const tevra_test::ScopedEnv proxy("http_proxy", "http://anna:main@127.0.0.1:3128");
  for (const std::string line :
       {"Get:1 http://deb.debian.org/debian bookworm/main amd64 Packages [8787 kB]",
        "I: Retrieving InRelease from http://mirror.example/debian/ (main, e)"})
    EXPECT_EQ(without_passwords(line), line);
}

// A line of many megabytes, full of what starts an address, is read once:
// the log and the check hide every line a program prints.
TEST(WithoutPasswords, HidesALongLineInOnePass) {
  hide_password_of("http://anna:S3cret=Pw==@deb.example/debian");
  std::string line, hidden;
  while (line.size() < (4u << 20)) {
    line += "a:bc@d x://e:fg@h/i:@/ ";
    hidden += "a:***@d x://e:***@h/i:@/ ";
  }
  EXPECT_EQ(without_passwords(line), hidden);
  EXPECT_EQ(without_passwords(std::string(4u << 20, '@')), std::string(4u << 20, '@'));
}

// The log, and a failed command a person is shown, hold a command's line
// and its words without the passwords in them.
TEST(WithoutPasswords, KeepsPasswordsOutOfTheLogAndOfAFailedCommand) {
  const tevra_test::LogSpy log;
  const std::string address = "http://anna:s3cret@deb.example/debian";
  try {
    run_command(std::vector<std::string>{"sh", "-c", "echo \"$1\"; exit 3", "sh", address});
    ADD_FAILURE() << "the command passed";
  } catch (const CommandError& failure) {
    EXPECT_THAT(failure.command(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(failure.command(), HasSubstr("http://anna:***@deb.example/debian"));
    EXPECT_THAT(failure.output(), ::testing::ElementsAre("http://anna:***@deb.example/debian"));
  }
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines())
    EXPECT_THAT(line, Not(HasSubstr("s3cret")));
}
