// File operations of Chroot. Every path is resolved inside the target root by
// the kernel (openat2 with RESOLVE_IN_ROOT), so a symbolic link in the target
// that holds an absolute path stays inside the target.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <random>

#include "core/commands.h"
#include "core/file_io.h"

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
  int fd = openat2_in_root(root.get(), relative_in_root(path), flags, mode);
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
