#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tevra_installer {

// A compiled catalogue that exists but is not one we can read.
class MoFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The entries of one compiled GNU gettext catalogue (.mo), read directly so
// that translations work whether or not the machine has the locale generated.
// Texts come out in UTF-8 whatever charset the catalogue declares. Of a plural
// entry only the singular text and its first form are kept.
class MoCatalog {
 public:
  // Throws MoFormatError when the bytes are not a catalogue.
  static MoCatalog parse(std::string_view bytes);
  // Throws std::system_error when the file cannot be read, MoFormatError when
  // it is not a catalogue.
  static MoCatalog load(const std::filesystem::path& file);

  // The translation of a text, or null when the catalogue has none.
  const std::string* find(std::string_view text) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace tevra_installer
