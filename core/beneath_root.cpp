/*
 * Resolves relative paths one component at a time, each opened from the descriptor of the folder
 * above it, so a symbolic link cannot redirect the walk. Names are split and vetted first, then
 * `folder` walks them from a duplicate of the root descriptor. The calls on a single entry go
 * through `parent`, which yields the open containing folder and the last name, and then use `*at`
 * system calls on that pair. `own_folder` walks by itself because it replaces what stands in the
 * way instead of stopping.
 */
#include "core/beneath_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tevra_installer {
namespace {

// O_NOFOLLOW guards just the last component of the path given to open, which is why the walks pass
// one name at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names of a relative path; none for a path with "." or ".." parts, an
// absolute or an empty one.
std::optional<std::vector<std::string>> names(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/'))
    return std::nullopt;
  // Empty parts are dropped, so "etc//apt/" gives "etc" and "apt".
  while (!path.empty()) {
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, end);
    // The last part has no slash after it, so end + 1 would pass the end of the view;
    // remove_prefix must not be given more than its size.
    path.remove_prefix(std::min(end + 1, path.size()));
    if (part == "." || part == "..")
      return std::nullopt;
    if (!part.empty())
      parts.emplace_back(part);
  }
  if (parts.empty())
    return std::nullopt;
  return parts;
}

// Whether the entry of a folder is a folder itself (not a link to one).
bool is_folder(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes a file or link in the way; a folder is left.
void remove_entry(int folder, const std::string& name, const std::string& what) {
  // A folder shows up here as EISDIR or EPERM and is passed over; the caller's next step then
  // fails with EEXIST.
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR &&
      errno != EPERM)
    throw_errno(what);
}

}  // namespace

BeneathRoot::BeneathRoot(const std::filesystem::path& root)
    : path_(root), root_(::open(root.c_str(), kFolderFlags)) {
  if (!root_)
    throw_errno(root.string());
}

std::optional<FileDescriptor> BeneathRoot::folder(std::string_view path, bool make) const {
  FileDescriptor at(::dup(root_.get()));
  if (!at)
    throw_errno(path_.string());
  if (path.empty() || path == ".")
    return at;
  const auto parts = names(path);
  if (!parts)
    return std::nullopt;
  for (const auto& part : *parts) {
    // An existing entry makes mkdirat fail, which skips the chmod: a folder that was already there
    // keeps its mode. The open below decides whether that entry can be entered.
    if (make && ::mkdirat(at.get(), part.c_str(), 0755) == 0 &&
        ::fchmodat(at.get(), part.c_str(), 0755, 0) != 0)
      throw_errno((path_ / path).string());
    FileDescriptor next(::openat(at.get(), part.c_str(), kFolderFlags));
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
        return std::nullopt;
      throw_errno((path_ / path).string());
    }
    at = std::move(next);
  }
  return at;
}

FileDescriptor BeneathRoot::own_folder(std::string_view path) const {
  const auto parts = names(path);
  // Unlike `folder`, an empty path or "." is an error here and does not mean the root.
  if (!parts)
    throw std::invalid_argument("not a relative path: " + std::string(path));
  FileDescriptor at(::dup(root_.get()));
  for (const auto& part : *parts) {
    if (!is_folder(at.get(), part)) {
      remove_entry(at.get(), part, (path_ / path).string());
      if (::mkdirat(at.get(), part.c_str(), 0755) != 0 ||
          ::fchmodat(at.get(), part.c_str(), 0755, 0) != 0)
        throw_errno((path_ / path).string());
    }
    FileDescriptor next(::openat(at.get(), part.c_str(), kFolderFlags));
    if (!next)
      throw_errno((path_ / path).string());
    at = std::move(next);
  }
  return at;
}

std::optional<std::pair<FileDescriptor, std::string>> BeneathRoot::parent(std::string_view path,
                                                                          bool make) const {
  const auto parts = names(path);
  if (!parts)
    return std::nullopt;
  const std::string& last = parts->back();
  // For "etc/apt/sources.list" this leaves "etc/apt/". For a single name it leaves an empty view,
  // which `folder` answers with the root itself.
  const std::string_view above = path.substr(0, path.rfind(last));
  auto folder = this->folder(above, make);
  if (!folder)
    return std::nullopt;
  return std::pair{std::move(*folder), last};
}

std::optional<FileDescriptor> BeneathRoot::create_file(std::string_view path, mode_t mode) const {
  auto found = parent(path, true);
  if (!found)
    return std::nullopt;
  auto& [folder, name] = *found;
  // Unlinking first means an old file's content is not overwritten through another hard link to
  // it. O_EXCL then insists on a new file.
  remove_entry(folder.get(), name, (path_ / path).string());
  FileDescriptor out(::openat(folder.get(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    if (errno == EEXIST)
      return std::nullopt;
    throw_errno((path_ / path).string());
  }
  // The mode given to openat is cut by the umask, this one is not. The descriptor stays writable
  // even when the mode is 0444.
  if (::fchmod(out.get(), mode) != 0)
    throw_errno((path_ / path).string());
  return out;
}

bool BeneathRoot::create_link(std::string_view path, const std::string& target) const {
  auto found = parent(path, true);
  if (!found)
    return false;
  auto& [folder, name] = *found;
  remove_entry(folder.get(), name, (path_ / path).string());
  if (::symlinkat(target.c_str(), folder.get(), name.c_str()) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  throw_errno((path_ / path).string());
}

std::optional<FileDescriptor> BeneathRoot::open_file(std::string_view path) const {
  auto found = parent(path, false);
  if (!found)
    return std::nullopt;
  auto& [folder, name] = *found;
  // O_NONBLOCK keeps the open from waiting for a writer when the entry is a FIFO. The type is
  // checked on the open descriptor, so it describes the very file that is returned.
  FileDescriptor in(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return in;
}

std::optional<std::filesystem::file_type> BeneathRoot::kind(std::string_view path) const {
  auto found = parent(path, false);
  if (!found)
    return std::nullopt;
  auto& [folder, name] = *found;
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  if (S_ISLNK(st.st_mode))
    return std::filesystem::file_type::symlink;
  if (S_ISDIR(st.st_mode))
    return std::filesystem::file_type::directory;
  // Devices, sockets and FIFOs all come out as unknown.
  return S_ISREG(st.st_mode) ? std::filesystem::file_type::regular
                             : std::filesystem::file_type::unknown;
}

std::optional<std::string> BeneathRoot::link_target(std::string_view path) const {
  auto found = parent(path, false);
  if (!found)
    return std::nullopt;
  auto& [folder, name] = *found;
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
  // readlinkat cuts a long target without an error, so a full buffer may hold just part of it:
  // 4095 bytes are accepted, 4096 are not.
  if (length < 0 || static_cast<std::size_t>(length) >= target.size())
    return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace tevra_installer
