#include "core/settings/disk.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace tevra_installer {

namespace fs = std::filesystem;

namespace {

// The path without ".", "..", doubled "/" or a final "/": "/target/x/.."
// gives "/target", where lexically_normal keeps a final "/".
std::string plain_form(const fs::path& path) {
  std::string plain = path.lexically_normal().string();
  if (plain.size() > 1 && plain.back() == '/')
    plain.pop_back();
  return plain;
}

// Every folder from the top down to the path itself, as long as they exist.
std::optional<DeferredText> link_on_the_way(const fs::path& path) {
  fs::path walked = "/";
  for (const auto& part : path.relative_path()) {
    walked /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(walked, ec);
    if (status.type() == fs::file_type::symlink)
      return DeferredText{
          deferredtr("The target folder cannot be used: \"{path}\" is a symbolic link"),
          {{"path", walked.string()}}};
    if (status.type() == fs::file_type::not_found)
      return std::nullopt;
    if (status.type() != fs::file_type::directory)
      return DeferredText{
          deferredtr("The target folder cannot be used: \"{path}\" is not a folder"),
          {{"path", walked.string()}}};
  }
  return std::nullopt;
}

// The top folders of the running system's own tree. Mounting over one of
// them, or unmounting what lies below (the first thing an installation does
// under its target), would take it from the running system: below /media and
// /mnt lie its removable media and the installation medium (/media/cdrom, the
// default package source), and /tmp is its scratch space, which it cleans of
// old files while a run writes below the target for an hour.
std::optional<DeferredText> system_folder_problem(const fs::path& path) {
  static const std::set<std::string> system_folders{
      "bin", "boot", "dev",  "etc", "home", "lib", "lib32", "lib64", "libx32", "media", "mnt",
      "opt", "proc", "root", "run", "sbin", "srv", "sys",   "tmp",   "usr",    "var"};
  // /var/tmp holds work folders of anyone, the system's own files none (the
  // tests install below it); the folder itself stays refused.
  if (path.string().starts_with("/var/tmp/"))
    return std::nullopt;
  const fs::path relative = path.relative_path();
  if (relative.empty() || !system_folders.contains(relative.begin()->string()))
    return std::nullopt;
  const std::string folder = "/" + relative.begin()->string();
  if (path == folder)
    return DeferredText{
        deferredtr("The target folder cannot be used: \"{folder}\" is a folder of the running "
                   "system"),
        {{"folder", folder}}};
  return DeferredText{deferredtr("The target folder cannot be used: \"{path}\" lies under "
                                 "\"{folder}\", a folder of the running system"),
                      {{"path", path.string()}, {"folder", folder}}};
}

}  // namespace

std::optional<DeferredText> target_path_problem(const std::string& path) {
  if (path.empty())
    return DeferredText{deferredtr("The target folder cannot be used: no folder is named")};
  const fs::path given(path);
  if (!given.is_absolute())
    return DeferredText{
        deferredtr("The target folder cannot be used: \"{path}\" is not an absolute path"),
        {{"path", path}}};
  if (path == "/")
    return DeferredText{
        deferredtr("The target folder cannot be used: \"/\" is the root of the running system")};
  if (const std::string plain = plain_form(given); plain != path)
    return DeferredText{
        deferredtr("The target folder cannot be used: \"{path}\" is not written in its "
                   "plain form (as \"{plain}\" without a final \"/\")"),
        {{"path", path}, {"plain", plain}}};
  if (auto problem = system_folder_problem(given))
    return problem;
  return link_on_the_way(given);
}

}  // namespace tevra_installer
