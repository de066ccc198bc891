#include "core/setup/common/security.h"

namespace tevra_installer {

void SecurityInstall::install() {
  not_available("install security features");
}

}  // namespace tevra_installer
