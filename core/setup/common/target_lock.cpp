#include "core/setup/common/target_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "target";
constexpr std::string_view kSuffix = ".lock";

// The targets this process holds, with their lock folders.
std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::pair<fs::path, std::string>>& held_targets() {
  static std::set<std::pair<fs::path, std::string>> targets;
  return targets;
}

// Whether the two folders are one or one lies inside the other; "/var/tmp/a"
// and "/var/tmp/ab" do not.
bool overlap(const std::string& a, const std::string& b) {
  return a == b || b.starts_with(a + "/") || a.starts_with(b + "/");
}

TranslatableError unusable(const fs::path& file, int error) {
  return TranslatableError({deferredtr("The lock file {file} of the target folder cannot be used: "
                                       "{reason}"),
                            {{"file", file.string()}},
                            {{"reason", errno_text(error)}}});
}

TranslatableError unusable_folder(const fs::path& folder, int error) {
  return TranslatableError({deferredtr("The lock folder {folder} of the target folders cannot be "
                                       "used: {reason}"),
                            {{"folder", folder.string()}},
                            {{"reason", errno_text(error)}}});
}

// A lock folder that is not the installer's user's alone: whoever else can
// make a file in it can hold any target and keep every installation out.
TranslatableError foreign_folder(const fs::path& folder, DeferredText found) {
  const uid_t user = ::geteuid();
  return TranslatableError(
      {deferredtr("The lock folder {folder} of the target folders cannot be "
                  "used: {found}; it must be a folder of {owner} that only "
                  "{owner} can write"),
       {{"folder", folder.string()}, {"owner", user == 0 ? "root" : "uid " + std::to_string(user)}},
       {{"found", std::move(found)}}});
}

struct Holder {
  // 0 for a process the kernel cannot name here (of another PID namespace).
  pid_t pid = 0;
  std::string program;
};

// The name the kernel keeps for the process (its program, cut to 15
// bytes); empty when it cannot be read.
std::string program_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool ended(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The process that holds a lock, or none when it ended before it was named:
// its lock went with it.
std::optional<Holder> living(pid_t pid) {
  if (pid <= 0)
    return Holder{};
  std::string program = program_of(pid);
  if (program.empty() && ended(pid))
    return std::nullopt;
  return Holder{pid, std::move(program)};
}

// Why `target` cannot be used while another installation holds `held`.
DeferredText clash(const std::string& target, const std::string& held) {
  if (held.starts_with(target + "/"))
    return {deferredtr("The target folder {target} contains {held}, the target folder of another "
                       "installation"),
            {{"target", target}, {"held", held}}};
  if (target.starts_with(held + "/"))
    return {deferredtr("The target folder {target} lies inside {held}, the target folder of "
                       "another installation"),
            {{"target", target}, {"held", held}}};
  return {deferredtr("The target folder {target} is used by another installation"),
          {{"target", target}}};
}

TranslatableError in_use(const std::string& target, const std::string& held, const Holder& holder) {
  DeferredText refusal = clash(target, held);
  if (holder.pid > 0)
    refusal = {deferredtr("{refusal}: process {pid} ({program})"),
               {{"pid", std::to_string(holder.pid)},
                {"program", holder.program.empty() ? "?" : holder.program}},
               {{"refusal", std::move(refusal)}}};
  return TranslatableError({deferredtr("{refusal}. Wait until that installation ends, or choose "
                                       "another target folder, neither inside {held} nor above it"),
                            {{"held", held}},
                            {{"refusal", std::move(refusal)}}});
}

// Within this process the kernel would grant a lock that overlaps one held.
void refuse_held_here(const fs::path& folder, const std::string& target) {
  for (const auto& [held_folder, held] : held_targets()) {
    if (held_folder == folder && overlap(held, target))
      throw in_use(target, held, Holder{::getpid(), program_of(::getpid())});
  }
}

// What stands at the lock folder's name when it cannot be opened as a folder
// without following a link. The errno does not tell: asked for a folder and
// no link, Linux refuses a link to a folder with ENOTDIR, as it does a file.
DeferredText not_a_folder(const fs::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    return {deferredtr("it is a symbolic link")};
  return {deferredtr("it is not a folder")};
}

// The lock folder, made when it is missing. Neither it nor a file in it is
// opened through a link.
FileDescriptor open_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    throw unusable_folder(folder, errno);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && (errno == ELOOP || errno == ENOTDIR))
    throw foreign_folder(folder, not_a_folder(folder));
  if (!fd)
    throw unusable_folder(folder, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0)
    throw unusable_folder(folder, errno);
  if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw foreign_folder(folder, {deferredtr("it is owned by uid {uid}, mode {mode}"),
                                  {{"uid", std::to_string(status.st_uid)},
                                   {"mode", fmt::format("{:04o}", status.st_mode & 07777)}}});
  return fd;
}

// Waits for the lock of the whole folder. Whoever holds it lets it go after
// a few calls.
FileDescriptor guard_folder(int folder, const fs::path& shown) {
  FileDescriptor guard(
      ::openat(folder, TargetLock::kGuard, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!guard)
    throw unusable(shown / TargetLock::kGuard, errno);
  while (::flock(guard.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      throw unusable(shown / TargetLock::kGuard, errno);
  }
  return guard;
}

// The target a lock file's name was made from, or none for another file.
std::optional<std::string> target_of(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  std::string target;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      target += name[i] == '-' ? '/' : name[i];
      continue;
    }
    unsigned char byte = 0;
    const char* digits = name.data() + i + 1;
    if (i + 2 >= name.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2)
      return std::nullopt;
    target += static_cast<char>(byte);
    i += 2;
  }
  if (!target.starts_with('/'))
    return std::nullopt;
  return target;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the folder's lock files and their targets.
std::vector<std::pair<std::string, std::string>> lock_files(int folder, const fs::path& shown) {
  FileDescriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed)
    throw unusable_folder(shown, errno);
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed.get()));
  if (!dir)
    throw unusable_folder(shown, errno);
  listed.release();
  std::vector<std::pair<std::string, std::string>> files;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (auto target = target_of(entry->d_name))
      files.emplace_back(entry->d_name, std::move(*target));
  }
  return files;
}

// The process that holds a lock of the whole file, or none.
std::optional<pid_t> locked_by(int fd, const fs::path& file) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &lock) != 0)
    throw unusable(file, errno);
  if (lock.l_type == F_UNLCK)
    return std::nullopt;
  return lock.l_pid;
}

// The living process that holds the lock file, or none: a holder that was
// killed leaves its file, and no lock on it.
std::optional<Holder> holder_of(int folder, const std::string& name, const fs::path& shown) {
  FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT)
    return std::nullopt;
  if (!fd)
    throw unusable(shown / name, errno);
  const auto pid = locked_by(fd.get(), shown / name);
  return pid ? living(*pid) : std::nullopt;
}

// Throws when another installation holds a folder inside the target or
// above it. Only under the folder's lock: no one takes one meanwhile.
void refuse_nested(int folder, const fs::path& shown, const std::string& target) {
  for (const auto& [name, held] : lock_files(folder, shown)) {
    if (held == target || !overlap(held, target))
      continue;
    if (const auto holder = holder_of(folder, name, shown))
      throw in_use(target, held, *holder);
  }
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
    // None when the holder let go between the two calls.
    if (const auto pid = locked_by(fd, file))
      return pid;
  }
}

// Takes the lock of the target's own file, or throws naming its holder.
FileDescriptor take(int folder, const std::string& name, const fs::path& shown,
                    const std::string& target) {
  // Only the installer's user may open it: a read lock of anyone else's would
  // keep the installation out as well.
  FileDescriptor fd(
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    throw unusable(shown / name, errno);
  while (const auto pid = lock_or_holder(fd.get(), shown / name)) {
    if (const auto holder = living(*pid))
      throw in_use(target, target, *holder);
  }
  return fd;
}

}  // namespace

TargetLock::TargetLock(const std::string& target, const fs::path& lock_folder,
                       const std::function<void()>& checked)
    : target_(target), folder_(lock_folder), name_(file_name(target)) {
  const std::lock_guard lock(held_mutex());
  refuse_held_here(folder_, target_);
  folder_fd_ = open_folder(folder_);
  // Held until the target's own lock is: a nested holder that came between
  // would find neither this lock nor this installation's file taken.
  const FileDescriptor guard = guard_folder(folder_fd_.get(), folder_);
  refuse_nested(folder_fd_.get(), folder_, target_);
  if (checked)
    checked();
  fd_ = take(folder_fd_.get(), name_, folder_, target_);
  held_targets().emplace(folder_, target_);
}

TargetLock::~TargetLock() {
  const std::lock_guard lock(held_mutex());
  try {
    // A file is removed only under the folder's lock: a new holder finds it
    // either held or gone, never a lock on a file that is gone.
    const FileDescriptor guard = guard_folder(folder_fd_.get(), folder_);
    ::unlinkat(folder_fd_.get(), name_.c_str(), 0);
  } catch (...) {
    // Left in place, it is what a killed holder leaves: a file no one holds.
  }
  fd_.reset();
  held_targets().erase({folder_, target_});
}

fs::path TargetLock::folder() {
  if (::geteuid() == 0)
    return "/run/tevra-installer";
  return "/tmp/tevra-installer-" + std::to_string(::geteuid());
}

std::string TargetLock::file_name(const std::string& target) {
  std::string name(kPrefix);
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
  return name + std::string(kSuffix);
}

}  // namespace tevra_installer
