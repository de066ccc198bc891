#include "core/settings/disk.h"

#include <filesystem>
#include <set>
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

// The top folders of the running system's own tree. Mounting over one of
// them, or unmounting what lies below (the first thing an installation does
// under its target), would take it from the running system.
std::optional<std::string> system_folder_problem(const fs::path& path) {
  static const std::set<std::string> system_folders{
      "bin", "boot", "dev",  "etc", "home", "lib", "lib32", "lib64", "libx32",
      "opt", "proc", "root", "run", "sbin", "srv", "sys",   "usr",   "var"};
  // Like /tmp, /var/tmp holds work folders of anyone, the system's own
  // files none; the folder itself stays refused.
  if (path.string().starts_with("/var/tmp/"))
    return std::nullopt;
  const fs::path relative = path.relative_path();
  if (relative.empty() || !system_folders.contains(relative.begin()->string()))
    return std::nullopt;
  const std::string folder = "/" + relative.begin()->string();
  if (path == folder)
    return "\"" + folder + "\" is a folder of the running system";
  return "\"" + path.string() + "\" lies under \"" + folder + "\", a folder of the running system";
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
  if (auto problem = system_folder_problem(given))
    return problem;
  return link_on_the_way(given);
}

}  // namespace tevra_installer
