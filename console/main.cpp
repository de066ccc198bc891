// The program entry of the console installer: parse, run, then the power
// action chosen in the menu, once the terminal is back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/settings/config.h"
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

// A locale the configuration does not offer still starts the installer,
// whose texts stay untranslated where it has no catalogue; the terminal says
// so before the pages cover it (it is there again once they are gone), and
// the log keeps it. A configuration that cannot be read is the start's to
// report.
void tell_locale_not_offered(const std::string& locale) {
  std::vector<std::string> offered;
  try {
    const auto config = tevra_installer::ConfigLoader::load().first;
    offered =
        tevra_installer::config_as<std::vector<std::string>>(config, {"installer_locale", "all"});
  } catch (const std::exception&) {
    return;
  }
  if (std::find(offered.begin(), offered.end(), locale) != offered.end())
    return;
  std::string languages;
  for (const auto& name : offered)
    languages += (languages.empty() ? "" : ", ") + name;
  const std::string notice = locale + " is not one of the installer's languages (" + languages +
                             "): what has no translation in it is shown in English";
  tevra_installer::Logger::log(notice);
  std::cerr << "tevra-installer-console: " << notice << std::endl;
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
    tevra_installer::load_oem_mode(tevra_installer::Utils::system_root());
    ConsoleInstaller app(args.locale);
    tell_locale_not_offered(args.locale);
    // Keys come from standard input and the pages are drawn on its
    // terminal; input from a file or a pipe would end the installer at its
    // first key.
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << "tevra-installer-console: the console installer needs a terminal on its "
                   "standard input, where it reads keys and draws its pages; its standard "
                   "input is not a terminal.\n";
      return 1;
    }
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
