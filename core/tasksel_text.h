#pragma once

// Text helpers the task list generator's files share.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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

// Calls work(i) for every i below n, each on a thread of its own where one can
// be had (work(0) on the caller's), and returns when all have ended; the first
// error of any of them is raised then.
template <typename F>
void in_parallel(std::size_t n, F&& work) {
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      guarded(i);
    }
  }
  if (n > 0)
    guarded(0);
  for (auto& thread : threads)
    thread.join();
  for (const auto& error : errors) {
    if (error)
      std::rethrow_exception(error);
  }
}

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
