#pragma once

// Text helpers the task list generator's files share.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer::tasksel {

// Cuts at every separator, left to right; empty pieces are kept ("a,,b" gives
// three pieces, "" one).
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

// Calls f with each piece split_all gives, without building the list.
template <typename F>
void for_each_piece(std::string_view text, std::string_view separator, F&& f) {
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size()) {
    f(text.substr(start, at - start));
  }
  f(text.substr(start));
}

// The number of pieces split_all gives.
std::size_t count_pieces(std::string_view text, std::string_view separator);

std::string join_views(const std::vector<std::string_view>& pieces, std::string_view separator);

// A whole text file with its line ends made line feeds (CR LF and a lone CR
// alike) and white space at both ends removed; throws GeneratorError when it
// cannot be read or is not UTF-8.
class TextFile {
 public:
  explicit TextFile(const std::filesystem::path& file);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  std::string_view text() const { return text_; }

 private:
  // The file's pages, when the text is a view into them.
  std::shared_ptr<void> mapping_;
  std::string copy_;
  std::string_view text_;
};

std::string read_generator_text(const std::filesystem::path& file);

}  // namespace tevra_installer::tasksel
