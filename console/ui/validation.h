#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tevra_installer_console {

// The answer of a screen's check: (valid, the message for the user when not).
using Validation = std::pair<bool, std::optional<std::string>>;

}  // namespace tevra_installer_console
