#include "core/setup/common/target_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {

namespace fs = std::filesystem;

namespace {

// The lock files this process holds.
std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<fs::path>& held_files() {
  static std::set<fs::path> files;
  return files;
}

TranslatableError unusable(const fs::path& file, int error) {
  return TranslatableError({deferredtr("The lock file {file} of the target folder cannot be used: "
                                       "{reason}"),
                            {{"file", file.string()}, {"reason", std::strerror(error)}}});
}

// The name the kernel keeps for the process (its program, cut to 15
// bytes); empty when it cannot be read.
std::string program_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A holder of 0 is one the kernel cannot name here (of another PID namespace).
TranslatableError in_use(const std::string& target, pid_t holder, const std::string& program) {
  if (holder <= 0)
    return TranslatableError({deferredtr("The target folder {target} is used by another "
                                         "installation"),
                              {{"target", target}}});
  return TranslatableError({deferredtr("The target folder {target} is used by another "
                                       "installation: process {pid} ({program})"),
                            {{"target", target},
                             {"pid", std::to_string(holder)},
                             {"program", program.empty() ? "?" : program}}});
}

FileDescriptor open_lock_file(const fs::path& file) {
  // Anyone may write in the lock folder: a link put there is not followed.
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd)
    throw unusable(file, errno);
  return fd;
}

// Takes the lock of the whole file and gives none, or gives the process
// that holds it.
std::optional<pid_t> lock_or_holder(int fd, const fs::path& file) {
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0)
      return std::nullopt;
    if (errno != EACCES && errno != EAGAIN)
      throw unusable(file, errno);
    if (::fcntl(fd, F_GETLK, &lock) != 0)
      throw unusable(file, errno);
    // Otherwise let go between the two calls.
    if (lock.l_type != F_UNLCK)
      return lock.l_pid;
  }
}

// Whether the path still names the opened file. An installation removes its
// lock file before it lets the lock go; a lock on a removed file keeps no one
// out.
bool still_named(int fd, const fs::path& file) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0)
    throw unusable(file, errno);
  return ::lstat(file.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

bool ended(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

TargetLock::TargetLock(const std::string& target) : file_(file_of(target)) {
  const std::lock_guard guard(held_mutex());
  if (held_files().contains(file_))
    throw in_use(target, ::getpid(), program_of(::getpid()));
  for (;;) {
    FileDescriptor fd = open_lock_file(file_);
    if (const auto holder = lock_or_holder(fd.get(), file_)) {
      const std::string program = *holder > 0 ? program_of(*holder) : "";
      // A holder that ended before it was named has let the lock go.
      if (*holder > 0 && program.empty() && ended(*holder))
        continue;
      throw in_use(target, *holder, program);
    }
    if (!still_named(fd.get(), file_))
      continue;
    fd_ = std::move(fd);
    held_files().insert(file_);
    return;
  }
}

TargetLock::~TargetLock() {
  const std::lock_guard guard(held_mutex());
  ::unlink(file_.c_str());
  fd_.reset();
  held_files().erase(file_);
}

fs::path TargetLock::file_of(const std::string& target) {
  std::string name = "tevra-installer";
  for (const unsigned char c : target) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.';
    if (c == '/')
      name += '-';
    else if (plain)
      name += static_cast<char>(c);
    else
      name += fmt::format("%{:02X}", c);
  }
  return fs::path(kFolder) / (name + ".lock");
}

}  // namespace tevra_installer
