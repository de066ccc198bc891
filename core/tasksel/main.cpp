// tevra-installer-tasksel: writes the task list "tasks.yaml" of the installer.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "core/tasksel/tasksel.h"

namespace {

namespace tasksel = tevra_installer::tasksel;

void print_help() {
  std::cout << "Usage: tevra-installer-tasksel [--mirror DIR]\n"
               "\n"
               "Writes "
            << tasksel::task_list_file << " in the working folder from "
            << tasksel::description_file
            << " there and from\n"
               "the package indexes of the repository mirror "
            << tasksel::repo_dir
            << ",\n"
               "then prints the dependency closure of the tasks";
  // Each task brings its own leading blank, so the text before ends without one and the full stop
  // follows the last name directly.
  for (auto task : tasksel::selected_tasks)
    std::cout << ' ' << task;
  std::cout << ".\n"
               "\n"
               "Options:\n"
               "  --mirror DIR  read the package indexes from DIR instead; for tests only\n"
               "                (so does the environment variable TEVRA_TASKSEL_MIRROR)\n"
               "  --help        show this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  tasksel::GeneratorOptions options{.give_back_tables = false};
  // Read before the arguments, so that a --mirror given there replaces it. A variable that is set
  // but empty counts as unset.
  if (const char* mirror = std::getenv("TEVRA_TASKSEL_MIRROR"); mirror && *mirror)
    options.repo_dir = mirror;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    // The next argument is taken as the folder whatever it looks like, and the last --mirror wins.
    // With nothing after it, --mirror falls through to the unknown argument error.
    if (arg == "--mirror" && i + 1 < argc) {
      options.repo_dir = argv[++i];
      continue;
    }
    std::cerr << "tevra-installer-tasksel: unknown argument " << arg << " (see --help)\n";
    // Status 2 is for a bad command line, 1 for a run that failed.
    return 2;
  }
  try {
    tasksel::run_generator(options, std::cout);
  } catch (const std::exception& e) {
    // Puts what the run has already printed ahead of the error when both streams share one
    // destination.
    std::cout.flush();
    std::cerr << "tevra-installer-tasksel: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
