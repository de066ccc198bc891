#pragma once

#include <optional>
#include <string>

#include "core/translator.h"

namespace tevra_installer {

// The mount point of a partition: an absolute directory or the swap marker
// "none". It checks itself once, when made, and keeps an error, for
// translation, when its text is not acceptable; it never changes afterwards.
class Mountpoint {
 public:
  // The swap flag, or the text "none", makes a swap mount point. Throws
  // std::invalid_argument when given neither a text nor the swap flag.
  explicit Mountpoint(std::optional<std::string> string = std::nullopt, bool is_swap = false);

  // The text as given, "none" for swap.
  const std::string& string() const { return string_; }
  bool is_swap() const;
  bool is_valid() const { return !error_; }
  const std::optional<DeferredText>& error() const { return error_; }

  // The text, or none for a mount point made from an empty text.
  std::optional<std::string> to_string() const {
    return string_.empty() ? std::nullopt : std::optional(string_);
  }

  // One spelling per directory: repeated slashes folded and a trailing one
  // dropped, so "/home/", "//home" and "/home" give "/home". Two partitions
  // whose mount points give the same text would be mounted on one place.
  // Whatever looks for a given mount point ("/", "/boot/efi") compares this
  // form, and it is the one mounted and written to the file-system table.
  std::string directory() const;

  // Texts compared exactly: "/home" and "/home/" differ here.
  friend bool operator==(const Mountpoint& a, const Mountpoint& b) {
    return a.string_ == b.string_;
  }

 private:
  void setup();

  std::string string_;
  bool is_swap_;
  std::optional<DeferredText> error_;
};

}  // namespace tevra_installer
