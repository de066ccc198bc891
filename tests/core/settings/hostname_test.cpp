#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/hostname.h"

using namespace tevra_installer;

TEST(HostnameSetting, Rfc1123HostNames) {
  for (const std::string& name : std::vector<std::string>{"tevralinux", "a", "host-1", "1host",
                                                          "pc.example.org", std::string(63, 'a')})
    EXPECT_TRUE(HostnameSetting::is_valid_hostname(name)) << name;
  for (const std::string& name : std::vector<std::string>{
           "", "-host", "host-", "ho st", "host_1", "a..b", ".a", "a.", "host\nx",
           std::string(64, 'a'), std::string(127, 'a') + "." + std::string(127, 'a')})
    EXPECT_FALSE(HostnameSetting::is_valid_hostname(name)) << name;
}
