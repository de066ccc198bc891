#include "core/repositories/addresses.h"

#include <algorithm>
#include <cctype>

#include "core/hidden_passwords.h"

namespace tevra_installer {
namespace {

std::string without_final_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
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
