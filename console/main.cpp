// The program entry of the console installer: parse, run, then the power
// action chosen in the menu, once the terminal is back.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "console/arg_parser.h"
#include "console/console_installer.h"
#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/oem_mode_state.h"
#include "core/utils.h"

namespace {

// Programs the installation runs may write to standard error, which is the
// terminal the pages are drawn on: while the pages are up, it goes to the
// installer's log file instead, and comes back for the program's own
// messages afterwards.
class StandardErrorToLog {
 public:
  StandardErrorToLog() {
    const std::string log = tevra_installer::Logger::log_file().string();
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
      return;
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0)
      ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorToLog() {
    if (saved_ < 0)
      return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorToLog(const StandardErrorToLog&) = delete;
  StandardErrorToLog& operator=(const StandardErrorToLog&) = delete;

 private:
  int saved_ = -1;
};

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
    tevra_installer::load_oem_mode(tevra_installer::Utils::system_root());
    ConsoleInstaller app(args.locale);
    {
      StandardErrorToLog redirect;
      app.run();
    }
    if (app.ending_signal) {
      app.end_by_signal();
      return 128 + app.ending_signal;
    }
    app.run_last_command();
    if (app.installation_failed) {
      std::cerr << "tevra-installer-console: " << ConsoleInstaller::failure_notice() << "\n";
      return 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "tevra-installer-console: " << tevra_installer::describe_failure(error) << "\n";
    return 1;
  } catch (...) {
    std::cerr << "tevra-installer-console: unknown error\n";
    return 1;
  }
  return 0;
}
