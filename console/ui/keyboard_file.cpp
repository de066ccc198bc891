#include "console/ui/keyboard_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/settings/layout.h"
#include "core/text_scan.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer_console {

using tevra_installer::FileDescriptor;

namespace {

std::string read_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    throw std::system_error(errno, std::generic_category(), file.string());
  return tevra_installer::read_all(fd.get(), file.string());
}

// Replaces the file through a temporary file in its folder, keeping its mode.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  struct stat st {};
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string pattern =
      (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(pattern.data()));
  if (!fd)
    throw std::system_error(errno, std::generic_category(), pattern);
  try {
    tevra_installer::write_all(fd.get(), text, pattern);
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
      throw std::system_error(errno, std::generic_category(), pattern);
    fd.reset();
    if (::rename(pattern.c_str(), file.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), file.string());
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
}

}  // namespace

std::optional<std::filesystem::path> live_keyboard_file() {
  if (!tevra_installer::Utils::is_test_environment())
    return std::filesystem::path(tevra_installer::LayoutSetting::keyboard_file);
  const char* named = std::getenv("TEVRA_INSTALLER_KEYBOARD_FILE");
  if (!named || !*named)
    return std::nullopt;
  return std::filesystem::path(named);
}

bool is_layout_name(const std::string& text) {
  return tevra_installer::consists_of(text, [](char c) {
    return tevra_installer::is_ascii_lower(c) || tevra_installer::is_ascii_digit(c) || c == '_' ||
           c == '-';
  });
}

bool is_switch_key_option(const std::string& text) {
  return tevra_installer::consists_of(text, [](char c) {
    return tevra_installer::is_ascii_alnum(c) ||
           std::string_view("_:+-").find(c) != std::string_view::npos;
  });
}

namespace {

bool is_assignment_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether the line sets `variable` to a quoted value, as in
// XKBLAYOUT="us,ru"; an empty value counts only when `empty_value` is set.
bool sets_variable(std::string_view line, std::string_view variable, bool empty_value) {
  tevra_installer::TextScan scan(line);
  if (!scan.take_text(variable))
    return false;
  scan.take(is_assignment_space, 0);
  if (!scan.take_char('='))
    return false;
  scan.take(is_assignment_space, 0);
  if (!scan.take_char('"'))
    return false;
  const std::size_t closing = line.rfind('"');
  return closing != std::string_view::npos && closing >= scan.pos() + (empty_value ? 0 : 1);
}

}  // namespace

void rewrite_keyboard_variable(const std::filesystem::path& file, const std::string& variable,
                               const std::string& new_line, bool empty_value) {
  std::vector<std::string> lines = tevra_installer::split_lines_universal(read_file(file));
  for (std::string& line : lines) {
    if (sets_variable(line, variable, empty_value))
      line = new_line;
  }
  replace_file(file, tevra_installer::join(lines, "\n"));
}

void apply_console_keyboard(const std::string& variable, const std::string& new_line,
                            bool empty_value) {
  std::optional<std::filesystem::path> file = live_keyboard_file();
  if (!file) {
    tevra_installer::Logger::log("test environment: console keyboard left as it is (" + new_line +
                                 ")");
    return;
  }
  rewrite_keyboard_variable(*file, variable, new_line, empty_value);
  tevra_installer::run_command(std::vector<std::string>{"setupcon", "--save"});
}

}  // namespace tevra_installer_console
