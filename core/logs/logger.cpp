/*
 * Appends time-stamped lines to a log file and hands the same text, without the stamp, to a
 * callback. The path, descriptor and callback live in one LoggerState, and the helpers that take
 * it rely on the caller holding its mutex. The file is opened by the first line written and stays
 * open until set_log_file or reset closes it.
 */
#include "core/logs/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/file_io.h"
#include "core/hidden_passwords.h"

namespace tevra_installer {
namespace {

struct LoggerState {
  std::mutex mutex;
  Logger::Callback callback;
  std::optional<std::filesystem::path> file;  // chosen lazily
  FileDescriptor fd;
  // Remembers a failed open, so later lines skip the file instead of retrying; close_file clears
  // it.
  bool open_failed = false;
};

LoggerState& state() {
  // Built on first use, so logging works even from another file's static initialisation.
  static LoggerState s;
  return s;
}

std::filesystem::path default_log_file() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TEVRA_INSTALLER_LOG_FILE"); env && *env) {
    return env;
  }
  const char* test = std::getenv("TEVRA_INSTALLER_TEST");
  if (test && std::string_view(test) == "1") {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
      dir = "/tmp";
    return dir / "tevra-installer-test.log";
  }
  return "/var/log/tevra-installer.log";
}

void close_file(LoggerState& s) {
  s.fd.reset();
  s.open_failed = false;
}

std::string time_stamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S ", &tm);
  return buf;
}

void write_line(LoggerState& s, std::string_view text) {
  if (!s.file)
    s.file = default_log_file();
  if (!s.fd && !s.open_failed) {
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the installer executes.
    s.fd.reset(::open(s.file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    s.open_failed = !s.fd;
  }
  if (!s.fd)
    return;
  std::string line = time_stamp();
  line.append(text);
  line.push_back('\n');
  // One write per line keeps lines whole when several processes share a file.
  const char* p = line.data();
  size_t left = line.size();
  // A write may take only part of the line, so the loop sends the rest. An interrupted call is
  // repeated; another error drops what remains of the line.
  while (left > 0) {
    ssize_t n = ::write(s.fd.get(), p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void Logger::log(std::string_view text) {
  // A command line or a program's words may carry an address with its
  // password, or a proxy's.
  const std::string shown = without_passwords(text);
  Callback callback;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    write_line(s, shown);
    // The copy stays callable even if another thread replaces the callback before it runs.
    callback = s.callback;
  }
  // Called outside the lock so that a callback may log itself.
  if (callback)
    callback(shown);
}

Logger::Callback Logger::log_callback() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.callback;
}

void Logger::set_log_callback(Callback callback) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.callback = std::move(callback);
}

std::filesystem::path Logger::log_file() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.file)
    s.file = default_log_file();
  return *s.file;
}

void Logger::set_log_file(const std::filesystem::path& path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Without this, write_line would still hold an open descriptor and go on writing to the previous
  // file.
  close_file(s);
  s.file = path;
}

void Logger::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  close_file(s);
  s.callback = nullptr;
  s.file.reset();
}

}  // namespace tevra_installer
