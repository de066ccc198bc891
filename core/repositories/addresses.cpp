#include "core/repositories/addresses.h"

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
  const std::string path = without_final_slashes(repository.path());
  return repository.scheme() + "://" + (path.empty() ? repository.path() : path);
}

std::string release_file(const Repository& repository, const std::string& suite) {
  const std::string base =
      repository.is_local() ? repository.path() : repository_address(repository);
  return without_final_slashes(base) + "/dists/" + suite + "/Release";
}

}  // namespace tevra_installer
