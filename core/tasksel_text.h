#pragma once

// Text helpers the task list generator's files share.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer::tasksel {

// Cuts at every separator, left to right; empty pieces are kept ("a,,b" gives
// three pieces, "" one).
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

std::string join_views(const std::vector<std::string_view>& pieces, std::string_view separator);

// A whole text file with its line ends made line feeds (CR LF and a lone CR
// alike) and white space at both ends removed; throws GeneratorError when it
// cannot be read or is not UTF-8.
std::string read_generator_text(const std::filesystem::path& file);

}  // namespace tevra_installer::tasksel
