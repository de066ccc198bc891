#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// An address's user and password, as apt's credentials file
// (apt_auth.conf(5)) names them, and the address without them.
struct AddressLogin {
  // "scheme://host[:port]/path" without the user's part.
  std::string address;
  // The login and password, their %-escapes decoded.
  std::string login;
  std::string password;
};
// None where the address holds no password, or one apt's credentials file
// cannot hold (a blank in it once decoded).
std::optional<AddressLogin> address_login(std::string_view address);

}  // namespace tevra_installer
