// Reads one system archive whole as the installer's check before the disks
// does (ArchiveVerification: decompression, the gzip checks and the walk of
// the tar stream), so that bench/archive_check.sh can time the whole process.
// Prints the unpacked size, or the refusal.
// Usage: archive_check_bench ARCHIVE
#include <cstdio>
#include <exception>

#include "core/archive_verification.h"

using namespace tevra_installer;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  try {
    const auto verification = ArchiveVerification::of(argv[1]);
    std::printf("%lld\n", static_cast<long long>(verification->unpacked_size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "refused: %s\n", e.what());
    return 1;
  }
  return 0;
}
