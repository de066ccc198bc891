// Reads one package index the way the task list generator does and resolves a
// large task against it; prints the seconds both took (choosing the task's
// names between the two is not counted).
// Usage: tasksel_bench PACKAGES [EVERY]   (the task: every EVERY-th package name)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasksel/tasksel.h"

using namespace tevra_installer::tasksel;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PACKAGES [EVERY]\n", argv[0]);
    return 2;
  }
  const std::size_t every = argc == 3 ? std::stoul(argv[2]) : 10;
  try {
    const bool use_apt = init_version_library();
    const auto start = std::chrono::steady_clock::now();
    PackageTables tables;
    std::ostringstream diagnostics;
    load_repo(argv[1], tables, diagnostics);
    const auto loaded = std::chrono::steady_clock::now();

    // Choosing the task is not the generator's work: it is left out of the time.
    std::vector<std::string_view> names;
    tables.repo.for_each([&](std::string_view name, const auto&) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    const auto task_chosen = std::chrono::steady_clock::now();
    DependsList depends;
    WhiteList white_list;
    std::size_t accepted = 0, task = 0;
    for (std::size_t i = 0; i < names.size(); i += every, ++task)
      accepted += bdeps(tables, use_apt, depends, white_list, names[i]) ? 1 : 0;
    const auto resolved = std::chrono::steady_clock::now();

    const std::chrono::duration<double> total = (loaded - start) + (resolved - task_chosen);
    const std::chrono::duration<double> reading = loaded - start;
    std::printf("%.3f\n", total.count());
    std::fprintf(stderr,
                 "%zu packages, %zu virtual; reading %.3f s; task of %zu packages: %zu accepted, "
                 "closure of %zu names%s\n",
                 tables.repo.size(), tables.provides.size(), reading.count(), task, accepted,
                 depends.size(), use_apt ? "" : " (versions through dpkg)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tasksel_bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
