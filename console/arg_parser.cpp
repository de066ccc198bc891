#include "console/arg_parser.h"

#include "core/text_utils.h"

namespace tevra_installer_console {

ConsoleArguments ArgumentParser::parse_args(const std::vector<std::string>& args) const {
  ConsoleArguments parsed;
  bool have_locale = false;
  bool options_end = false;
  for (const std::string& arg : args) {
    if (!options_end && (arg == "-h" || arg == "--help")) {
      parsed.help = true;
      continue;
    }
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (!options_end && arg.size() > 1 && arg[0] == '-')
      throw UsageError(usage() + "error: unrecognized arguments: " + arg);
    if (have_locale)
      throw UsageError(usage() + "error: unrecognized arguments: " + arg);
    if (arg.size() > tevra_installer::kMaxLocaleNameLength)
      throw UsageError(usage() + "error: argument locale: longer than " +
                       std::to_string(tevra_installer::kMaxLocaleNameLength) + " characters");
    if (!tevra_installer::looks_like_locale(arg))
      throw UsageError(usage() + "error: argument locale: not a locale name: '" + arg + "'");
    parsed.locale = arg;
    have_locale = true;
  }
  return parsed;
}

std::string ArgumentParser::usage() const {
  return "usage: tevra-installer-console [-h] [locale]\n";
}

std::string ArgumentParser::help() const {
  return usage() +
         "\npositional arguments:\n  locale      installer language, such as ru_RU or en_US "
         "(default: ru_RU)\n\noptions:\n  -h, --help  show this help message and exit\n";
}

ArgumentParser create_arg_parser() {
  return ArgumentParser{};
}

}  // namespace tevra_installer_console
