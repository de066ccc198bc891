#pragma once

#include <string>
#include <string_view>

namespace tevra_installer {

// The text as the installer may show or log it: the password of every
// "user:password@host" in it hidden, an address's ("http://anna:s3cret@host/
// debian" becomes "http://anna:***@host/debian") as a file's named after one
// (debootstrap's "lists/partial/anna:s3cret@host_debian_..."), and each
// password of the proxies it was started with (proxy_environment) wherever
// it stands, since a program may quote a proxy in its own form (wget writes
// "user:pw@host:3128" as "ftp://user/pw@host:3128").
std::string without_passwords(std::string_view text);

}  // namespace tevra_installer
