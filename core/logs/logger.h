#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tevra_installer {

// The installation log: every subsystem writes one line per event. Lines go to
// the log file (with a time stamp) and to the front end's callback, each
// without the passwords it holds (without_passwords).
// Safe to call from any thread; the callback runs on the thread that logged.
class Logger {
 public:
  using Callback = std::function<void(const std::string&)>;

  Logger() = delete;

  static void log(std::string_view text);

  static Callback log_callback();
  static void set_log_callback(Callback callback);

  // The file lines are appended to. Default: /var/log/tevra-installer.log, or a
  // file in the temporary folder in the test environment;
  // TEVRA_INSTALLER_LOG_FILE overrides both.
  static std::filesystem::path log_file();
  static void set_log_file(const std::filesystem::path& path);

  // Drops the callback and goes back to the default file (test fixtures).
  static void reset();
};

}  // namespace tevra_installer
