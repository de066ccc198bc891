#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/repository.h"
#include "core/translator.h"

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
// The proxy the installer's environment gives apt and wget for an address
// ("http_proxy" for "http://..."), as they read it: none where there is none
// or no_proxy names the address's host, or a domain above it.
struct AddressProxy {
  std::string variable, value;
};
std::optional<AddressProxy> proxy_for(const std::string& address);

// What a refusal says of a proxy that is to blame, the proxy named without
// its password: one without a scheme ("proxy.example:3128"), which neither
// apt nor wget takes for an address, else one that asked for a password
// (answered 407).
DeferredText proxy_without_scheme(const AddressProxy& proxy);
DeferredText proxy_asked_for_password(const AddressProxy& proxy);

}  // namespace tevra_installer
