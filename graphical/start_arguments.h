#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tevra_installer_qt {

// A command line the graphical installer refuses; the message is the usage
// line and the reason.
class StartUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The graphical installer's own command line, after Qt has taken its options
// (-platform, -display, ...): the installer language, as the boot menu gives
// the one chosen there, and the help option.
struct StartArguments {
  // --locale LOCALE or --locale=LOCALE; none: the configuration's default.
  std::optional<std::string> locale;
  // -h or --help was given: show start_help() and stop.
  bool help = false;
};

// The arguments after the program name. An unknown option or word, a second
// locale or a locale without its value throws StartUsageError.
StartArguments parse_start_arguments(const std::vector<std::string>& args);

std::string start_help();

}  // namespace tevra_installer_qt
