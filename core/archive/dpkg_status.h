#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tevra_installer {

// The names of the packages that dpkg's status file (var/lib/dpkg/status)
// records as installed: the stanzas whose "Status:" field ends in
// "installed", as dpkg-query's ${db:Status-Status} reports them. A package
// installed for several architectures is named once.
std::set<std::string> installed_packages(std::string_view status_file);

}  // namespace tevra_installer
