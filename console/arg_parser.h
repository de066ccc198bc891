#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tevra_installer_console {

// A command line the parser refuses; the message is the usage line and the
// reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConsoleArguments {
  // The installer language, "ru_RU" unless given.
  std::string locale = "ru_RU";
  // -h or --help was given: show help() and stop.
  bool help = false;
};

// The console installer's command line: one optional positional `locale`
// and the help option.
class ArgumentParser {
 public:
  // The arguments after the program name. A second positional argument, an
  // unknown option or a locale that does not look like one
  // (language[_TERRITORY][.codeset][@modifier]) throws UsageError.
  ConsoleArguments parse_args(const std::vector<std::string>& args) const;
  std::string usage() const;
  std::string help() const;
};

ArgumentParser create_arg_parser();

}  // namespace tevra_installer_console
