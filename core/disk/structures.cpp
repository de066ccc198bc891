/*
 * Builds the text of one file-system table entry: fstab_line rejects an entry without its two
 * required fields, then passes the text fields through fstab_escape and fills in the optional
 * ones.
 */
#include "core/disk/structures.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {

std::string fstab_escape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (const char c : field) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the <= 0x20 test;
    // unsigned, they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '\\') {
      // Padding to three digits keeps a following digit out of the escape: a tab before "7" gives
      // \0117.
      out += fmt::format("\\{:03o}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string fstab_line(const FstabData& data) {
  if (data.uuid.empty()) {
    throw std::invalid_argument(
        translate_format("The partition mounted at {mountpoint} has no UUID",
                         fmt::arg("mountpoint", data.mountpoint)));
  }
  if (data.mountpoint.empty()) {
    throw std::invalid_argument(translate_format("The partition with UUID {uuid} has no mountpoint",
                                                 fmt::arg("uuid", data.uuid)));
  }

  std::string options;
  for (const auto& option : data.options) {
    // Skipping empty options avoids stray commas: {"ro", "", "noatime"} gives "ro,noatime", and a
    // list of only empty ones still ends as "defaults".
    if (option.empty())
      continue;
    if (!options.empty())
      options += ',';
    options += fstab_escape(option);
  }
  if (options.empty())
    options = "defaults";

  const std::string type =
      data.filesystem && !data.filesystem->empty() ? fstab_escape(*data.filesystem) : "auto";

  return fmt::format("UUID={} {} {} {} {} {}", fstab_escape(data.uuid),
                     fstab_escape(data.mountpoint), type, options, data.dump_value.value_or(0),
                     data.pass_value.value_or(0));
}

}  // namespace tevra_installer
