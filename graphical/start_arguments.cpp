/*
 * Reads the words once from left to right into a StartArguments. The first word that does not fit
 * throws through refuse(), so a caller gets a complete result or none. Help does not end the pass:
 * words after -h are still checked.
 */
#include "graphical/start_arguments.h"

namespace tevra_installer_qt {

namespace {

const char kUsage[] = "usage: tevra-installer-qt [-h] [--locale LOCALE]\n";

[[noreturn]] void refuse(const std::string& reason) {
  throw StartUsageError(kUsage + std::string("error: ") + reason);
}

}  // namespace

StartArguments parse_start_arguments(const std::vector<std::string>& args) {
  StartArguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    std::optional<std::string> locale;
    if (arg == "--locale") {
      if (i + 1 == args.size())
        refuse("argument --locale: expected one argument");
      // The increment consumes the value, so the loop does not read it again as an option.
      locale = args[++i];
    } else if (arg.rfind("--locale=", 0) == 0) {
      // sizeof counts the closing null, 10 - 1 = 9, the prefix's length: "--locale=de" gives "de".
      locale = arg.substr(sizeof "--locale=" - 1);
    } else {
      refuse("unrecognized arguments: " + arg);
    }
    if (parsed.locale)
      refuse("argument --locale: given twice");
    // Reached by "--locale=" and by an empty word after "--locale".
    if (locale->empty())
      refuse("argument --locale: expected one argument");
    parsed.locale = std::move(locale);
  }
  return parsed;
}

std::string start_help() {
  return kUsage + std::string(
                      "\noptions:\n"
                      "  -h, --help       show this help message and exit\n"
                      "  --locale LOCALE  installer language, one of the configuration's\n"
                      "                   (default: the configuration's default language)\n");
}

}  // namespace tevra_installer_qt
