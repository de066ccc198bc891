#include "core/settings/systeminfo.h"

namespace tevra_installer {

TevraEdition SystemInfo::tevra_edition(const std::optional<std::string>& edition) {
  return edition == "PE" ? TevraEdition::PE : TevraEdition::OE;
}

}  // namespace tevra_installer
