#include "core/settings/disk.h"

#include <filesystem>
#include <system_error>

namespace tevra_installer {

namespace fs = std::filesystem;

namespace {

// Every folder from the top down to the path itself, as long as they exist.
std::optional<std::string> link_on_the_way(const fs::path& path) {
  fs::path walked = "/";
  for (const auto& part : path.relative_path()) {
    walked /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(walked, ec);
    if (status.type() == fs::file_type::symlink)
      return "\"" + walked.string() + "\" is a symbolic link";
    if (status.type() == fs::file_type::not_found)
      return std::nullopt;
    if (status.type() != fs::file_type::directory)
      return "\"" + walked.string() + "\" is not a folder";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> target_path_problem(const std::string& path) {
  if (path.empty())
    return "no folder is named";
  const fs::path given(path);
  if (!given.is_absolute())
    return "\"" + path + "\" is not an absolute path";
  if (path == "/")
    return "\"/\" is the root of the running system";
  if (given.lexically_normal().string() != path || path.back() == '/')
    return "\"" + path + "\" is not written in its plain form (as \"" +
           given.lexically_normal().string() + "\" without a final \"/\")";
  return link_on_the_way(given);
}

}  // namespace tevra_installer
