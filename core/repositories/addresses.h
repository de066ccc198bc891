#pragma once

#include <string>

#include "core/settings/repository.h"

namespace tevra_installer {

// The address as the installer hands it to debootstrap and writes it into the
// sources list: the configured one without its final slashes, since both put
// "/dists" after it as it is ("http://deb.example/debian//" would ask for
// "//dists").
std::string repository_address(const Repository& repository);

// Where the repository keeps the suite's Release file: the path of a "file:"
// repository, the address of any other.
std::string release_file(const Repository& repository, const std::string& suite);

}  // namespace tevra_installer
