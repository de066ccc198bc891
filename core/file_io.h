#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// Owns one file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Throws std::system_error for the errno of the failed call, naming `what`
// (a path).
[[noreturn]] void throw_errno(const std::string& what);
// /dev/null, open for reading: the standard input of a command that must
// read nothing of the installer's (its terminal).
FileDescriptor open_null();

// What tells one file at a path from another that took its place, or from
// itself written since: its device and inode, its size, and the times it was
// written and changed (the last of which no program can set back).
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  // For a key that changes where the file does; "-" for none.
  std::string text() const;
};
FileIdentity file_identity(const std::string& path);

// Reads to the end; `what` names the file in an error.
std::string read_all(int fd, const std::string& what);
// The file's bytes as they are; throws FileNotFoundError (core/commands.h)
// when it does not exist and std::system_error when it cannot be read.
std::string read_whole_file(const std::string& path);
void write_all(int fd, std::string_view data, const std::string& what);
// Copies what is left of `in` to `out`, a piece at a time.
void copy_all(int in, int out, const std::string& what);

// Removes a folder when the installer ends however it ends: killed, its
// terminal closed, or a signal that no destructor outlives. A small process
// of its own session waits for the installer's end (a pipe it alone holds
// open) and removes the folder then, never crossing into another file
// system. Only for folders nothing is mounted in. Throws std::system_error
// where the process cannot be started.
class FolderReaper {
 public:
  explicit FolderReaper(const std::filesystem::path& folder);
  // The folder is the owner's to remove; the process ends without removing
  // anything.
  ~FolderReaper();
  FolderReaper(const FolderReaper&) = delete;
  FolderReaper& operator=(const FolderReaper&) = delete;

 private:
  int pipe_ = -1;
  pid_t pid_ = -1;
};

// A fresh folder only its owner can read, made in `parent` and removed with
// its content when the object goes; with `reaped`, also when the installer
// ends without the object going (FolderReaper).
class TemporaryFolder {
 public:
  // Throws std::system_error when the folder cannot be made.
  explicit TemporaryFolder(const std::filesystem::path& parent, bool reaped = false);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes the folder now, reporting a failure.
  void remove();

 private:
  std::filesystem::path path_;
  std::unique_ptr<FolderReaper> reaper_;
};

}  // namespace tevra_installer
