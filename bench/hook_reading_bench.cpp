// Reads one initramfs hook as the installer's room reading does before any
// disk is written, so that its time and memory can be measured with
// /usr/bin/time -v. The hook is a file, or one of the hostile hooks made
// here:
//   carried COPIES  stages 4000 files outside the image, gathers them with
//                   cat and copies the result COPIES times outside it;
//   trim LETTERS    takes a pattern off a value of LETTERS letters, which
//                   matches no end of it;
//   trims LETTERS   twenty trims of a value of LETTERS letters.
// Prints the seconds the reading took and what it counts; with "list", each
// file it counts, to tell two builds' readings apart.
// Usage: hook_reading_bench FILE [list] | carried COPIES | trim LETTERS | trims LETTERS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/archive/module_scripts.h"

using namespace tevra_installer;

namespace {

std::string carried(int copies) {
  std::string hook;
  for (int i = 0; i < 4000; ++i)
    hook += "cp /usr/lib/x86_64-linux-gnu/staged-" + std::to_string(i) + ".so /var/tmp/s/\n";
  hook += "cat /var/tmp/s/* >/var/tmp/all\n";
  for (int i = 0; i < copies; ++i)
    hook += "cp /var/tmp/all /var/tmp/c" + std::to_string(i) + "\n";
  return hook;
}

std::string trims(std::size_t letters, int count) {
  std::string hook = "x=" + std::string(letters, 'a') + "\n";
  // Patterns that match no end of it, so that each end is tried.
  const char* const ops[] = {"%%", "#", "%", "##"};
  const char* const patterns[] = {"*b", "b*", "*b*", "?b", "b?", "b"};
  for (int i = 0; i < count; ++i)
    hook += std::string("y=\"${x") + ops[i % 4] + patterns[i % 6] + "}\"\n";
  return hook + "copy_file x \"/opt/$y\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [list] | carried COPIES | trim LETTERS | trims LETTERS\n",
                 argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const std::size_t number = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  std::string hook;
  if (what == "carried") {
    hook = carried(static_cast<int>(number));
  } else if (what == "trim" || what == "trims") {
    hook = trims(number, what == "trim" ? 1 : 20);
  } else {
    std::ifstream file(what);
    hook.assign(std::istreambuf_iterator<char>(file), {});
  }
  const auto start = std::chrono::steady_clock::now();
  ModuleScripts scripts;
  scripts.read_hook(hook);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu bytes of hook, %.2f s: every module %d, every file %d, files %zu\n", hook.size(),
              took.count(), scripts.takes_every_module(), scripts.copies_every_file(),
              scripts.copies().size());
  if (number == 0 && argc == 3) {
    for (const CopiedFile& file : scripts.copies())
      std::printf("%s %d %s %s%s\n", file.path.c_str(), file.whole, file.ending.c_str(),
                  file.to.c_str(), file.program ? " program" : "");
    std::printf("unknown %zu, programs %zu, names %zu, firmware %zu\n", scripts.unknown_copies(),
                scripts.unknown_programs(), scripts.names().size(), scripts.firmware().size());
  }
  return 0;
}
