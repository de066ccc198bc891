#include "core/hidden_passwords.h"

#include <cctype>
#include <vector>

#include "core/commands.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kHidden = "***";

// What comes before a user's name in a text that holds "user:password@host":
// an address's "//", the blank before a word, the "/" before a file named
// after the address, the "=" of a variable.
bool before_user(char c) {
  return c == '/' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == '[' ||
         c == ',' || c == ';' || c == '=' || c == '`' ||
         std::isspace(static_cast<unsigned char>(c));
}

// The password of "user:password@" in the part before the "@" at `at`;
// empty where there is none.
std::string_view password_before(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && !before_user(text[start - 1]))
    --start;
  const std::string_view user_info = text.substr(start, at - start);
  const std::size_t colon = user_info.find(':');
  return colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1);
}

// The password in "user:password@host" at the start of the text; empty
// where there is none.
std::string_view password_in(std::string_view address) {
  address = address.substr(0, address.find('/'));
  // A password may hold "@" unescaped; the host never does.
  const std::size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view() : password_before(address, at);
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

// The passwords of the proxies, as given and with their escapes decoded.
std::vector<std::string> proxy_passwords() {
  std::vector<std::string> passwords;
  for (const auto& [name, value] : proxy_environment()) {
    std::string_view address = value;
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
      address.remove_prefix(scheme + 3);
    const std::string_view password = password_in(address);
    if (password.empty())
      continue;
    passwords.emplace_back(password);
    if (std::string decoded = percent_decoded(password); decoded != password)
      passwords.push_back(std::move(decoded));
  }
  return passwords;
}

// A password as short as a few letters stands in many a word of a line: it
// is hidden only where it stands before the "@" of an address, as any form
// of one quotes it.
constexpr std::size_t kShortestHiddenAnywhere = 4;

void hide_every(std::string& text, const std::string& password) {
  const bool anywhere = password.size() >= kShortestHiddenAnywhere;
  for (std::size_t at = text.find(password); at != std::string::npos;) {
    if (!anywhere && text.compare(at + password.size(), 1, "@") != 0) {
      at = text.find(password, at + 1);
      continue;
    }
    text.replace(at, password.size(), kHidden);
    at = text.find(password, at + kHidden.size());
  }
}

}  // namespace

std::string without_passwords(std::string_view text) {
  std::string shown(text);
  for (std::size_t at = shown.find('@'); at != std::string::npos; at = shown.find('@', at + 1)) {
    const std::string_view password = password_before(shown, at);
    if (password.empty())
      continue;
    const auto from = static_cast<std::size_t>(password.data() - shown.data());
    shown.replace(from, password.size(), kHidden);
    at = from + kHidden.size();
  }
  for (const std::string& password : proxy_passwords())
    hide_every(shown, password);
  return shown;
}

}  // namespace tevra_installer
