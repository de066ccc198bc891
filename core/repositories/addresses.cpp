#include "core/repositories/addresses.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/commands.h"
#include "core/hidden_passwords.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

std::string without_final_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

// The host of an address with "://", in lower case: "deb.example" of
// "http://user:pw@Deb.Example:8080/debian".
std::string host_of(std::string_view address) {
  address.remove_prefix(address.find("://") + 3);
  address = address.substr(0, address.find('/'));
  if (const std::size_t at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  const std::size_t port = address.starts_with('[') ? address.find(']') + 1 : address.find(':');
  return ascii_lower(address.substr(0, port));
}

// Whether no_proxy names the host, or a domain above it, as wget reads it.
bool proxy_bypassed(const std::string& host, const std::string& no_proxy) {
  for (std::string domain : split(no_proxy, ',')) {
    domain = ascii_lower(strip(domain));
    while (domain.starts_with('.'))
      domain.erase(0, 1);
    if (domain == "*" || (!domain.empty() && (host == domain || host.ends_with("." + domain))))
      return true;
  }
  return false;
}

}  // namespace

std::optional<AddressLogin> address_login(std::string_view address) {
  // As apt reads an address: the host's part ends at the first "/", the
  // user's at the last "@" before it.
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos)
    return std::nullopt;
  const std::size_t from = scheme + 3;
  const std::size_t host_end = std::min(address.find('/', from), address.size());
  const std::size_t at = address.substr(0, host_end).rfind('@');
  if (at == std::string_view::npos || at < from)
    return std::nullopt;
  const std::string_view user_part = address.substr(from, at - from);
  const std::size_t colon = user_part.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  AddressLogin login{
      .address = std::string(address.substr(0, from)) + std::string(address.substr(at + 1)),
      .login = percent_decoded(user_part.substr(0, colon)),
      .password = percent_decoded(user_part.substr(colon + 1))};
  const auto blank = [](unsigned char c) { return std::isspace(c) || c < 0x20 || c == 0x7f; };
  if (login.login.empty() || login.password.empty() ||
      std::any_of(login.login.begin(), login.login.end(), blank) ||
      std::any_of(login.password.begin(), login.password.end(), blank))
    return std::nullopt;
  return login;
}

std::optional<AddressProxy> proxy_for(const std::string& address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos)
    return std::nullopt;
  const std::string variable = ascii_lower(address.substr(0, scheme_end)) + "_proxy";
  std::optional<AddressProxy> proxy;
  std::string no_proxy;
  for (const auto& [name, value] : proxy_environment()) {
    if (name == variable && !value.empty())
      proxy = AddressProxy{name, value};
    else if (name == "no_proxy")
      no_proxy = value;
  }
  if (proxy && proxy_bypassed(host_of(address), no_proxy))
    return std::nullopt;
  return proxy;
}

DeferredText proxy_without_scheme(const AddressProxy& proxy) {
  return {deferredtr("the proxy {variable}=\"{value}\" is not an address: it lacks its scheme, "
                     "as in http://proxy.example:3128"),
          {{"variable", proxy.variable}, {"value", without_passwords(proxy.value)}}};
}

DeferredText proxy_asked_for_password(const AddressProxy& proxy) {
  return {deferredtr("the proxy {proxy} asked for a user name and a password (it answered 407 "
                     "Proxy Authentication Required): give them in its address, as in "
                     "http://user:password@proxy.example:3128"),
          {{"proxy", without_passwords(proxy.value)}}};
}

std::string repository_address(const Repository& repository) {
  // Whatever the programs handed the address print of it is logged.
  hide_password_of(repository.url);
  const std::string path = without_final_slashes(repository.path());
  return repository.scheme() + "://" + (path.empty() ? repository.path() : path);
}

std::string release_file(const Repository& repository, const std::string& suite) {
  const std::string base =
      repository.is_local() ? repository.path() : repository_address(repository);
  return without_final_slashes(base) + "/dists/" + suite + "/Release";
}

}  // namespace tevra_installer
