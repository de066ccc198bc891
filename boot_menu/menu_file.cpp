#include "boot_menu/menu_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <system_error>

#include "boot_menu/utils.h"
#include "core/file_io.h"
#include "core/utils.h"

namespace tevra_installer_launcher {

namespace tv = tevra_installer;

namespace {

bool trusted_owner(const struct stat& st) {
  return st.st_uid == 0 || (tv::Utils::is_test_environment() && st.st_uid == ::getuid());
}

// The parts of a path after its root, "." and ".." kept: the walk resolves
// them on the disk, where they mean what the kernel says.
std::deque<std::string> parts_of(const std::filesystem::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path.relative_path())
    if (!part.empty())
      parts.push_back(part.string());
  return parts;
}

// Walks the path one part at a time from the folder reached so far, never
// following a link by name: a link's target is walked the same way.
class TrustedFileReader {
 public:
  explicit TrustedFileReader(std::filesystem::path file) : file_(std::move(file)) {}

  std::string read() {
    std::deque<std::string> parts = parts_of(std::filesystem::absolute(file_));
    enter_root();
    int links = 0;
    while (!parts.empty()) {
      const std::string part = parts.front();
      parts.pop_front();
      tv::FileDescriptor entry = open_at(part, O_PATH);
      const struct stat st = stat_of(entry.get());
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks)
          throw MenuConfigError("the menu file " + file_.string() + " is reached through a loop");
        const std::filesystem::path target = link_target(part);
        const auto target_parts = parts_of(target);
        parts.insert(parts.begin(), target_parts.begin(), target_parts.end());
        if (target.is_absolute())
          enter_root();
        continue;
      }
      if (parts.empty())
        return read_file(part);
      if (!S_ISDIR(st.st_mode))
        throw unreadable();
      walked_ /= part;
      check_folder(st);
      folder_ = std::move(entry);
    }
    throw unreadable();
  }

 private:
  static constexpr int kMaxLinks = 40;

  MenuConfigError unreadable() const {
    return MenuConfigError("cannot read the menu file " + file_.string());
  }
  tv::FileDescriptor open_at(const std::string& part, int flags) const {
    tv::FileDescriptor fd(::openat(folder_.get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
      throw unreadable();
    return fd;
  }
  struct stat stat_of(int fd) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      throw unreadable();
    return st;
  }
  void enter_root() {
    folder_ = tv::FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_)
      throw unreadable();
    walked_ = "/";
    check_folder(stat_of(folder_.get()));
  }
  void check_folder(const struct stat& st) const {
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!trusted_owner(st) || (others_write && (st.st_mode & S_ISVTX) == 0))
      throw MenuConfigError("the folder " + walked_.string() + " of the menu file " +
                            file_.string() + " must be owned by root and writable by no one else");
  }
  std::filesystem::path link_target(const std::string& part) const {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder_.get(), part.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size())
      throw unreadable();
    target.resize(static_cast<size_t>(n));
    return target;
  }
  std::string read_file(const std::string& part) const {
    tv::FileDescriptor file = open_at(part, O_RDONLY | O_NONBLOCK);
    const struct stat st = stat_of(file.get());
    if (!S_ISREG(st.st_mode))
      throw MenuConfigError("the menu file " + file_.string() + " is no regular file");
    if (!trusted_owner(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      throw MenuConfigError("the menu file " + file_.string() +
                            " must be owned by root and writable by no one else");
    try {
      return tv::read_all(file.get(), file_.string());
    } catch (const std::system_error&) {
      throw unreadable();
    }
  }

  std::filesystem::path file_;
  tv::FileDescriptor folder_;
  std::filesystem::path walked_;
};

}  // namespace

std::string read_menu_file(const std::filesystem::path& file) {
  return TrustedFileReader(file).read();
}

}  // namespace tevra_installer_launcher
