// The modules, programs and libraries of a system archive are read as they
// stream past, in pieces of whatever size the archive's blocks give: whatever
// bytes they hold, the readers keep what they say they keep, never read past
// it, and tell the same in pieces as at once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/archive/module_info.h"

namespace {

using namespace tevra_installer;

// The first byte picks the size of the pieces; the rest is the object.
template <typename Reader>
void feed_in_pieces(Reader& reader, std::string_view data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece)
    reader.feed(data.substr(at, piece));
}

void check_module(std::string_view data, std::size_t piece) {
  ModuleFirmwareReader whole;
  whole.feed(data);
  ModuleFirmwareReader pieces;
  feed_in_pieces(pieces, data, piece);
  if (whole.names() != pieces.names())
    __builtin_trap();
}

void check_program(std::string_view data, std::size_t piece) {
  // Kept from one object to the next, as the archive's walk keeps it.
  static ProgramLibrariesReader reused;
  reused.reset();
  feed_in_pieces(reused, data, piece);
  ProgramLibrariesReader whole;
  whole.feed(data);
  // At once, the start is kept up to the piece that brings the program
  // headers, here up to the end: names that lie past the segment loaded
  // first may be read then, never other ones.
  const auto a = whole.libraries(), b = reused.libraries();
  if (a.has_value() != b.has_value() || (b && b->readable && !a->readable))
    __builtin_trap();
  if (a && a->readable && b->readable &&
      (a->needed != b->needed || a->folders != b->folders || a->interpreter != b->interpreter))
    __builtin_trap();
}

void check_builtin(std::string_view data, std::size_t piece) {
  BuiltinFirmwareReader whole;
  whole.feed(data);
  BuiltinFirmwareReader pieces;
  feed_in_pieces(pieces, data, piece);
  if (whole.names() != pieces.names())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t piece = bytes[0] % 97 + 1;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  check_module(data, piece);
  check_program(data, piece);
  check_builtin(data, piece);
  return 0;
}
