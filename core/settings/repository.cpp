#include "core/settings/repository.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/text_utils.h"

namespace tevra_installer {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_character(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// apt reads a sources line after cutting it at "#", takes double quotes and
// "[...]" as quoting and groups, and decodes "%xx" before it splits the
// address off: none of these may stand in it, nor an escape that decodes to
// a control character.
bool apt_reads_as_written(std::string_view path) {
  if (path.find_first_of("#\"[]") != std::string_view::npos)
    return false;
  for (std::size_t i = path.find('%'); i != std::string_view::npos; i = path.find('%', i + 1)) {
    if (i + 2 < path.size() && is_hex_digit(path[i + 1]) && is_hex_digit(path[i + 2])) {
      const int byte = hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]);
      if (byte < 0x20 || byte == 0x7f)
        return false;
    }
  }
  return true;
}

}  // namespace

// The pattern's lazy groups split at the first "://"; neither "." may cross a
// line feed, and "$" also matches just before a line feed that ends the text.
std::optional<Repository::Parts> Repository::match(std::string_view url) {
  if (url.ends_with('\n'))
    url.remove_suffix(1);
  if (url.find('\n') != std::string_view::npos)
    return std::nullopt;
  const auto separator = url.find("://");
  if (separator == std::string_view::npos)
    return std::nullopt;
  return Parts{url.substr(0, separator), url.substr(separator + 3)};
}

Repository::Parts Repository::parts() const {
  auto parts = match(url);
  if (!parts)
    throw std::invalid_argument("Not a repository address: " + url);
  return *parts;
}

std::string Repository::scheme() const {
  return std::string(parts().scheme);
}

std::string Repository::path() const {
  return std::string(parts().path);
}

bool Repository::is_valid() const {
  return match(url).has_value();
}

bool Repository::is_usable_source() const {
  const auto parts = match(url);
  if (!parts || parts->scheme.empty() || !is_ascii_letter(parts->scheme.front()) ||
      parts->path.empty())
    return false;
  return std::all_of(parts->scheme.begin(), parts->scheme.end(), is_scheme_character) &&
         parts->path.find(' ') == std::string_view::npos && !has_control_character(parts->path) &&
         apt_reads_as_written(parts->path);
}

bool Repository::is_local() const {
  auto parts = match(url);
  return parts && parts->scheme == "file";
}

bool Repository::is_local_and_exists() const {
  if (!is_local())
    return false;
  std::error_code ec;
  return std::filesystem::is_directory(path(), ec);
}

}  // namespace tevra_installer
