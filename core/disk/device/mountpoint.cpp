#include "core/disk/device/mountpoint.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kSwapString = "none";

// An absolute path without blanks, backslashes or control characters, and
// without "." or ".." components: such a text can neither break a line of the
// file-system table nor point outside the target root. One pass, so any
// text typed by a user is decided in linear time.
bool is_acceptable_path(std::string_view text) {
  if (text.empty() || text.front() != '/')
    return false;
  std::size_t component_start = 1;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      const std::string_view component = text.substr(component_start, i - component_start);
      if (component == "." || component == "..")
        return false;
      component_start = i + 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\\' || c < 0x20 || c == 0x7F)
      return false;
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return false;
    }
  }
  return true;
}

}  // namespace

Mountpoint::Mountpoint(std::optional<std::string> string, bool is_swap) : is_swap_(is_swap) {
  if (!string && !is_swap)
    throw std::invalid_argument("Mountpoint needs a text or the swap flag");
  string_ = string ? std::move(*string) : std::string();
  setup();
}

bool Mountpoint::is_swap() const {
  return string_ == kSwapString || is_swap_;
}

std::string Mountpoint::directory() const {
  std::string key;
  for (char c : string_) {
    if (c == '/' && !key.empty() && key.back() == '/')
      continue;
    key.push_back(c);
  }
  if (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

void Mountpoint::setup() {
  if (is_swap()) {
    string_ = std::string(kSwapString);
    return;
  }
  if (is_acceptable_path(string_))
    return;
  error_ = {deferredtr("Invalid mountpoint \"{mountpoint}\""), {{"mountpoint", string_}}};
}

}  // namespace tevra_installer
