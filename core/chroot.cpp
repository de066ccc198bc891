// File operations of Chroot. Every path is resolved inside the target root, so
// a symbolic link in the target that holds an absolute path stays inside the
// target: by the kernel (openat2 with RESOLVE_IN_ROOT) where it can, by a walk
// of the path's components on kernels before 5.6, which lack openat2.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <random>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

std::string relative_in_root(std::string_view path) {
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  return path.empty() ? std::string(".") : std::string(path);
}

int openat2_in_root(int root_fd, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0)
      return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN)
      return -1;
  }
}

// The kernel's limit of symbolic links in one path.
constexpr int kMaxSymlinks = 40;

std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start && path.substr(start, slash - start) != ".")
      parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::optional<std::string> read_link(int dir_fd, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
  if (n < 0)
    return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// Whether the last component, when it is a symbolic link, is followed: as
// open(2) does, unless O_NOFOLLOW is asked for or O_CREAT | O_EXCL.
bool follows_last_link(int flags) {
  return !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
}

// Resolves a path below a root one component at a time, as openat2 with
// RESOLVE_IN_ROOT does: ".." stops at the root, and the text of a symbolic
// link is resolved again from the root (absolute) or from its folder
// (relative). Each step opens with O_NOFOLLOW, so a component swapped for a
// link meanwhile fails instead of being followed.
class RootWalk {
 public:
  RootWalk(int root_fd, std::string_view rel) : root_fd_(root_fd), todo_(components(rel)) {}

  // The opened file, or -1 with errno set.
  int open(int flags, mode_t mode) {
    while (!todo_.empty()) {
      const std::string name = std::move(todo_.front());
      todo_.pop_front();
      const bool last = todo_.empty();
      if (name == "..") {
        if (!folders_.empty())
          folders_.pop_back();
        continue;
      }
      struct stat st {};
      if (::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          !(errno == ENOENT && last && (flags & O_CREAT))) {
        return -1;
      }
      if (S_ISLNK(st.st_mode) && (!last || follows_last_link(flags))) {
        if (!enter_link(name))
          return -1;
      } else if (last) {
        return ::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      } else if (!enter_folder(name)) {
        return -1;
      }
    }
    // The path ends at a folder ("", "." or "..").
    return ::openat(current(), ".", flags | O_CLOEXEC, mode);
  }

 private:
  int current() const { return folders_.empty() ? root_fd_ : folders_.back().get(); }

  bool enter_folder(const std::string& name) {
    FileDescriptor next(
        ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return false;
    folders_.push_back(std::move(next));
    return true;
  }

  // Puts the link's components in front of those left to walk.
  bool enter_link(const std::string& name) {
    auto target = read_link(current(), name);
    if (!target)
      return false;
    if (++links_ > kMaxSymlinks) {
      errno = ELOOP;
      return false;
    }
    if (target->starts_with('/'))
      folders_.clear();
    auto parts = components(*target);
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
    return true;
  }

  int root_fd_;
  std::vector<FileDescriptor> folders_;  // the folders walked into, below the root
  std::deque<std::string> todo_;
  int links_ = 0;
};

std::pair<std::string, std::string> split_parent(const std::string& rel) {
  auto slash = rel.find_last_of('/');
  if (slash == std::string::npos)
    return {".", rel};
  return {rel.substr(0, slash).empty() ? std::string(".") : rel.substr(0, slash),
          rel.substr(slash + 1)};
}

}  // namespace

std::string Chroot::path(std::string_view path) const {
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  if (chroot_.empty() || chroot_.back() == '/')
    return chroot_ + std::string(path);
  return chroot_ + "/" + std::string(path);
}

int Chroot::open_in_root(const std::string& path, int flags, mode_t mode) const {
  FileDescriptor root(
      ::open(chroot_.empty() ? "." : chroot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    throw std::system_error(errno, std::generic_category(), chroot_);
  const std::string rel = relative_in_root(path);
  int fd = -1;
  if (resolution_ == PathResolution::kernel)
    fd = openat2_in_root(root.get(), rel, flags, mode);
  if (resolution_ == PathResolution::walk || (fd < 0 && errno == ENOSYS))
    fd = RootWalk(root.get(), rel).open(flags, mode);
  if (fd < 0) {
    if (errno == ENOENT)
      throw FileNotFoundError(this->path(path));
    throw std::system_error(errno, std::generic_category(), this->path(path));
  }
  return fd;
}

bool Chroot::isfile(const std::string& path) const {
  try {
    FileDescriptor fd(open_in_root(path, O_PATH));
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> Chroot::readfile(const std::string& pathfile) const {
  FileDescriptor fd(open_in_root(pathfile, O_RDONLY));
  return split_lines_keepends(read_all(fd.get(), this->path(pathfile)));
}

void Chroot::create_file(const std::string& pathfile, const std::string& text) const {
  const std::string shown = this->path(pathfile);
  Logger::log(fmt::format("creating file \"{}\" with content \"{}\"", shown, text));
  FileDescriptor fd(open_in_root(pathfile, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  write_all(fd.get(), text, shown);
  write_all(fd.get(), "\n", shown);
}

void Chroot::append_file(const std::string& pathfile, const std::string& text) const {
  const std::string shown = this->path(pathfile);
  Logger::log(fmt::format("appending \"{}\" to file \"{}\"", text, shown));
  FileDescriptor fd(open_in_root(pathfile, O_WRONLY | O_CREAT | O_APPEND, 0666));
  write_all(fd.get(), "\n" + text, shown);
  write_all(fd.get(), "\n", shown);
}

namespace {

// A path of the target split into its folder, opened inside the root, and
// its last name; "." when the path ends at a folder itself ("/", "..").
struct ParentAndName {
  FileDescriptor parent;
  std::string name;
};

ParentAndName open_parent(const Chroot& chroot, const std::string& path) {
  const std::string rel = relative_in_root(path);
  auto [parent, name] = split_parent(rel);
  if (name.empty() || name == "." || name == "..")
    return {FileDescriptor(chroot.open_in_root(rel, O_PATH | O_DIRECTORY)), "."};
  return {FileDescriptor(chroot.open_in_root(parent, O_PATH | O_DIRECTORY)), name};
}

std::filesystem::file_type type_of(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode))
    return file_type::regular;
  if (S_ISDIR(mode))
    return file_type::directory;
  if (S_ISLNK(mode))
    return file_type::symlink;
  if (S_ISBLK(mode))
    return file_type::block;
  if (S_ISCHR(mode))
    return file_type::character;
  if (S_ISFIFO(mode))
    return file_type::fifo;
  if (S_ISSOCK(mode))
    return file_type::socket;
  return file_type::unknown;
}

}  // namespace

std::filesystem::file_type Chroot::file_type(const std::string& path) const {
  try {
    const auto [parent, name] = open_parent(*this, path);
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::filesystem::file_type::not_found;
    return type_of(st.st_mode);
  } catch (const std::system_error&) {
    return std::filesystem::file_type::not_found;
  }
}

bool Chroot::exists(const std::string& path) const {
  try {
    FileDescriptor fd(open_in_root(path, O_PATH));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::vector<std::string> Chroot::list_folder(const std::string& path) const {
  std::vector<std::string> names;
  try {
    DIR* dir = ::fdopendir(open_in_root(path, O_RDONLY | O_DIRECTORY));
    if (!dir)
      return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    ::closedir(dir);
  } catch (const std::system_error&) {
  }
  return names;
}

void Chroot::create_directories(const std::string& path) const {
  std::string walked;
  for (const auto& name : components(relative_in_root(path))) {
    const std::string parent = walked.empty() ? "." : walked;
    walked += (walked.empty() ? "" : "/") + name;
    if (exists(walked))
      continue;
    FileDescriptor folder(open_in_root(parent, O_PATH | O_DIRECTORY));
    if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), this->path(walked));
  }
  // What is there now must be a folder, found inside the root.
  FileDescriptor check(open_in_root(path, O_PATH | O_DIRECTORY));
}

bool Chroot::remove_file(const std::string& path) const {
  ParentAndName in_root;
  try {
    in_root = open_parent(*this, path);
  } catch (const std::system_error& e) {
    // A file whose folder is missing is no more there than a missing file.
    if (e.code() == std::errc::no_such_file_or_directory)
      return false;
    throw;
  }
  const auto& [parent, name] = in_root;
  if (name == ".")
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), this->path(path));
  if (::unlinkat(parent.get(), name.c_str(), 0) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  throw std::system_error(errno, std::generic_category(), this->path(path));
}

std::optional<std::string> Chroot::link_text(const std::string& path) const {
  try {
    const auto [parent, name] = open_parent(*this, path);
    return read_link(parent.get(), name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void Chroot::create_link(const std::string& path, const std::string& text) const {
  const auto [parent, name] = open_parent(*this, path);
  if (name == "." || ::symlinkat(text.c_str(), parent.get(), name.c_str()) != 0)
    throw std::system_error(name == "." ? EISDIR : errno, std::generic_category(),
                            this->path(path));
}

void Chroot::set_mode(const std::string& path, mode_t mode) const {
  FileDescriptor fd(open_in_root(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (::fchmod(fd.get(), mode) != 0)
    throw std::system_error(errno, std::generic_category(), this->path(path));
}

int Chroot::open_mount_point(const std::string& path) const {
  const auto [parent, name] = open_parent(*this, path);
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::system_error(errno, std::generic_category(), this->path(path));
  // Mounting onto a link would mount onto whatever it names.
  if (S_ISLNK(st.st_mode))
    throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            this->path(path) + ": the mount point is a symbolic link");
  const int fd =
      ::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), this->path(path));
  return fd;
}

void Chroot::replace_file(const std::string& path, const std::string& content) const {
  const std::string shown = this->path(path);
  auto [parent, name] = split_parent(relative_in_root(path));
  if (name.empty() || name == "." || name == "..") {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), shown);
  }
  FileDescriptor dir(open_in_root(parent, O_PATH | O_DIRECTORY));

  mode_t mode = 0644;
  struct stat st {};
  const bool existed = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed) {
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
      // Replacing a link or a special file by a regular one would change what
      // the target system sees at this path; refuse instead.
      throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                              shown + ": not a regular file");
    }
    mode = st.st_mode & 07777;
  }

  std::random_device rd;
  std::string tmp_name;
  FileDescriptor tmp;
  for (int attempt = 0; attempt < 100 && !tmp; ++attempt) {
    tmp_name = fmt::format(".{}.{:08x}.tmp", name, rd());
    tmp.reset(::openat(dir.get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!tmp && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), shown);
  }
  if (!tmp)
    throw std::system_error(std::make_error_code(std::errc::file_exists), shown);
  try {
    write_all(tmp.get(), content, shown);
    if (::fchmod(tmp.get(), mode) != 0 || ::fsync(tmp.get()) != 0) {
      throw std::system_error(errno, std::generic_category(), shown);
    }
    if (existed)
      static_cast<void>(::fchown(tmp.get(), st.st_uid, st.st_gid));
    tmp.reset();
    if (::renameat(dir.get(), tmp_name.c_str(), dir.get(), name.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), shown);
    }
  } catch (...) {
    ::unlinkat(dir.get(), tmp_name.c_str(), 0);
    throw;
  }
}

}  // namespace tevra_installer
