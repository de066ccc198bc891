#pragma once

#include <string_view>

#include <QString>

#include "core/translator.h"

namespace tevra_installer_qt {

// A text of the core's message catalogue (no context), in the installer
// language, for a widget. The catalogue check finds these calls by name.
inline QString core_text(std::string_view text) {
  return QString::fromStdString(tevra_installer::translate(text));
}

}  // namespace tevra_installer_qt
