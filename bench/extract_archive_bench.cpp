// Unpacks one archive with extract_archive, as the installer does, so that
// bench/extract_archive.sh can time the whole process; also prints the
// seconds the call took.
// Usage: extract_archive_bench ARCHIVE TARGET SIZE UNTAR_LOG
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "core/commands.h"
#include "core/settings/archive.h"
#include "core/settings/progress_manager.h"

using namespace tevra_installer;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ARCHIVE TARGET SIZE UNTAR_LOG\n", argv[0]);
    return 2;
  }
  Archive archive(ComponentId("bench"), "bench", "", true, true, true, {}, argv[1],
                  std::stoll(argv[3]));
  int reports = 0;
  ProgressManager::set_progress_callback([&reports](int, const std::string&) { ++reports; });
  ProgressManager::change_progress(0, 100, "Unpacking");
  try {
    auto start = std::chrono::steady_clock::now();
    extract_archive(archive, argv[2], argv[4]);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    std::fprintf(stderr, "progress reports: %d\n", reports);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "extract_archive failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
