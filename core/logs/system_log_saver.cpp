/*
 * Fills a folder with a hardware summary and then with copies of four system files. The two steps
 * treat failure differently: trouble with the folder or the summary throws, so the copies are not
 * reached, while a failed copy is passed over.
 */
#include "core/logs/system_log_saver.h"

#include <fmt/format.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/logs/hardware_reporter.h"
#include "core/logs/logger.h"

namespace tevra_installer {

namespace fs = std::filesystem;

void SystemLogSaver::save_logs(const std::string& directory) {
  Logger::log(fmt::format("Saving logs to {}", directory));
  fs::create_directories(directory);
  if (!fs::is_directory(directory)) {
    throw fs::filesystem_error("not a directory", directory,
                               std::make_error_code(std::errc::not_a_directory));
  }
  save_hardware_summary(directory);
  save_system_logs(directory);
}

void SystemLogSaver::save_system_logs(const std::string& directory) {
  for (const char* source :
       {"/etc/lsb-release", "/var/lib/dpkg/status", "/var/log/syslog", "/var/log/Xorg.0.log"}) {
    // The error_code overload reports a missing or unreadable source without throwing, so the loop
    // goes on to the next file.
    std::error_code ec;
    fs::copy_file(source, fs::path(directory) / fs::path(source).filename(),
                  fs::copy_options::overwrite_existing, ec);
  }
}

void SystemLogSaver::save_hardware_summary(const std::string& directory,
                                           HardwareReporter reporter) {
  const std::string text = reporter.hardware_summary();
  const std::string file = directory + "/hardware-summary";
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  if (!out)
    throw std::system_error(errno, std::generic_category(), file);
  out << text << "\n";
  // Closing flushes buffered text, so the check after it also catches errors such as a full disk.
  out.close();
  if (!out)
    throw std::system_error(errno ? errno : EIO, std::generic_category(), file);
}

}  // namespace tevra_installer
