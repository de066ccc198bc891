#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevra_installer {

// The address of one package repository: a scheme and a path joined by
// "://". Nothing derived from `url` is kept: every accessor reads it afresh.
class Repository {
 public:
  explicit Repository(std::string url) : url(std::move(url)) {}

  // The text before the first "://"; throws std::invalid_argument for an
  // address that is not valid.
  std::string scheme() const;
  // The text after the first "://", without a final line feed; throws
  // std::invalid_argument for an address that is not valid.
  std::string path() const;
  // The address holds "://" and no line feed but, perhaps, a final one.
  bool is_valid() const;
  // Valid, with a URI scheme (a letter, then letters, digits, "+", "-" and
  // ".") and a path of printable characters without blanks, "#", double
  // quotes, "[", "]" or a "%xx" escape of a control character: an address
  // that stands in one line of a package sources list as an address and
  // nothing more (no "[option=value]" block before it, no comment), read by
  // apt as written.
  bool is_usable_source() const;
  // Valid, with the scheme "file" exactly.
  bool is_local() const;
  // Local, and the path (followed through links, relative to the working
  // folder) names an existing directory.
  bool is_local_and_exists() const;

  std::string to_string() const { return url; }

  // As configured: never trimmed or normalised.
  std::string url;

 private:
  struct Parts {
    std::string_view scheme;
    std::string_view path;
  };
  // Splits an address the way the pattern "^(.*?)://(.*?)$" of a
  // line-oriented regex engine matches it; none when it does not.
  static std::optional<Parts> match(std::string_view url);
  Parts parts() const;
};

}  // namespace tevra_installer
