/*
 * Builds a text report by running a fixed list of shell commands and then reading a fixed list of
 * kernel files. log_command and log_file append labelled lines to two member vectors, and
 * hardware_summary joins these once both loops are done. The vectors keep their entries for the
 * life of the object.
 */
#include "core/logs/hardware_reporter.h"

#include "core/commands.h"

namespace tevra_installer {

HardwareReporter::HardwareReporter()
    : commands{"uname -a",
               "lspci -knn",
               "usb-devices",
               "lsusb",
               "lsmod",
               "lsblk",
               "df",
               "free",
               "pccardctl status",
               "pccardctl ident",
               "dmraid -s",
               "dmraid -r",
               "dmsetup table",
               "dmidecode"},
      files{"/proc/cmdline",    "/proc/cpuinfo", "/proc/ioports",           "/proc/iomem",
            "/proc/interrupts", "/proc/meminfo", "/proc/bus/input/devices", "/proc/fb"} {}

std::string HardwareReporter::hardware_summary() {
  for (const auto& command : commands)
    log_command(command);
  for (const auto& file : files)
    log_file(file);

  // Command entries get line feeds put between them, while file entries bring their own. Entries
  // "a: 1" and "b: 2" with the file entry "f: x\n" give "a: 1\nb: 2\nf: x\n".
  std::string text;
  for (size_t i = 0; i < commands_output.size(); ++i) {
    if (i)
      text += '\n';
    text += commands_output[i];
  }
  text += '\n';
  for (const auto& entry : files_content)
    text += entry;
  return text;
}

std::vector<std::string> HardwareReporter::entity_lines(const std::string& entity,
                                                        const std::vector<std::string>& lines) {
  std::vector<std::string> entries;
  entries.reserve(lines.size());
  for (const auto& line : lines)
    entries.push_back(entity + ": " + line);
  return entries;
}

void HardwareReporter::log_command(const std::string& command) {
  auto result = run_command(command, {.enable_logging = false, .expect_success = false});
  // Only standard output is labelled, so a command that prints nothing there leaves no trace in
  // the report.
  auto entries = entity_lines(command, result.stdout);
  commands_output.insert(commands_output.end(), entries.begin(), entries.end());
}

void HardwareReporter::log_file(const std::string& file) {
  std::vector<std::string> lines;
  // Only a missing file is tolerated; other exceptions from readfile pass through and end
  // hardware_summary.
  try {
    lines = readfile(file);
  } catch (const FileNotFoundError&) {
    return;
  }
  auto entries = entity_lines(file, lines);
  files_content.insert(files_content.end(), entries.begin(), entries.end());
}

}  // namespace tevra_installer
