#pragma once

#include "core/setup/common/setup.h"

namespace tevra_installer {

// Hands an OEM-prepared system over to its user: host name and user of the
// running system.
class SetupOEM : public Setup {
 public:
  SetupOEM();

  void setup() override;
};

}  // namespace tevra_installer
