#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/commands.h"

namespace tevra_installer {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = fd;
}

std::string read_all(int fd, const std::string& what) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    if (n == 0)
      break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

std::string read_whole_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT)
      throw FileNotFoundError(path);
    throw std::system_error(errno, std::generic_category(), path);
  }
  return read_all(fd.get(), path);
}

void write_all(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

TemporaryFolder::TemporaryFolder(const std::filesystem::path& parent) {
  std::string tmpl = (parent / "tevra-installer-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  if (!path_.empty())
    std::filesystem::remove_all(path_, ec);
}

void TemporaryFolder::remove() {
  std::filesystem::remove_all(path_);
  path_.clear();
}

}  // namespace tevra_installer
