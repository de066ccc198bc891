#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

FileDescriptor open_null() {
  FileDescriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null)
    throw_errno("/dev/null");
  return null;
}

FileIdentity file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {};
  const auto ns = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {.exists = true,
          .device = static_cast<std::uint64_t>(st.st_dev),
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::int64_t>(st.st_size),
          .modified_ns = ns(st.st_mtim),
          .changed_ns = ns(st.st_ctim)};
}

std::string FileIdentity::text() const {
  if (!exists)
    return "-";
  return std::to_string(device) + ":" + std::to_string(inode) + " " + std::to_string(size) + " " +
         std::to_string(modified_ns) + " " + std::to_string(changed_ns);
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

void copy_all(int in, int out, const std::string& what) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    if (n == 0)
      return;
    write_all(out, std::string_view(buf, static_cast<size_t>(n)), what);
  }
}

FolderReaper::FolderReaper(const std::filesystem::path& folder) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  FileDescriptor read_end(ends[0]), write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  sigset_t none, terminal;
  sigemptyset(&none);
  sigemptyset(&terminal);
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
    sigaddset(&terminal, signal_number);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &terminal);
  // Its own session: neither Ctrl-C nor the terminal's hang-up reach it.
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = folder.string();
  const char* argv[] = {
      "/bin/sh",
      "-c",
      "trap '' HUP INT TERM QUIT; read -r _; exec rm -rf --one-file-system -- \"$1\"",
      "tevra-installer-reaper",
      path.c_str(),
      nullptr};
  const char* environment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
  const int error =
      ::posix_spawn(&pid_, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv),
                    const_cast<char* const*>(environment));
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0)
    throw std::system_error(error, std::generic_category(), "start the remover of " + path);
  pipe_ = write_end.release();
}

FolderReaper::~FolderReaper() {
  // Killed before the pipe closes: a folder made later under the same name
  // is not its to remove.
  ::kill(pid_, SIGKILL);
  ::close(pipe_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

TemporaryFolder::TemporaryFolder(const std::filesystem::path& parent, bool reaped) {
  std::string tmpl = (parent / "tevra-installer-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
  if (reaped) {
    try {
      reaper_ = std::make_unique<FolderReaper>(path_);
    } catch (...) {
      std::filesystem::remove_all(path_);
      throw;
    }
  }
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
