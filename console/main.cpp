// The program entry of the console installer: parse, run, then the power
// action chosen in the menu, once the terminal is back.
#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "console/arg_parser.h"
#include "console/console_installer.h"
#include "core/commands.h"

namespace {

std::string describe(const std::exception& error) {
  if (const auto* command = dynamic_cast<const tevra_installer::CommandError*>(&error))
    return "command failed with status " + std::to_string(command->code()) + ": " +
           command->command();
  return error.what();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  using namespace tevra_installer_console;
  ArgumentParser parser = create_arg_parser();
  ConsoleArguments args;
  try {
    args = parser.parse_args(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << error.what() << "\n";
    return 2;
  }
  if (args.help) {
    std::cout << parser.help();
    return 0;
  }
  try {
    ConsoleInstaller app(args.locale);
    app.run();
    app.run_last_command();
  } catch (const std::exception& error) {
    std::cerr << "tevra-installer-console: " << describe(error) << "\n";
    return 1;
  } catch (...) {
    std::cerr << "tevra-installer-console: unknown error\n";
    return 1;
  }
  return 0;
}
