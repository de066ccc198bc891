#pragma once

#include <string>
#include <vector>

namespace tevra_installer {

// One plain-text report of hardware and storage commands and kernel files,
// every line labelled with the command or file it came from.
class HardwareReporter {
 public:
  HardwareReporter();

  // Runs every command, reads every file, and returns the command lines
  // joined by line feeds, one line feed, then the file lines as read.
  std::string hardware_summary();

  // "<entity>: <line>" for each line, the line unchanged.
  static std::vector<std::string> entity_lines(const std::string& entity,
                                               const std::vector<std::string>& lines);
  // Runs a shell command line, unlogged; its exit code does not matter.
  void log_command(const std::string& command);
  // Reads a file, keeping its line terminators; a missing file adds nothing.
  void log_file(const std::string& file);

  std::vector<std::string> commands;
  std::vector<std::string> files;
  std::vector<std::string> commands_output;
  std::vector<std::string> files_content;
};

}  // namespace tevra_installer
