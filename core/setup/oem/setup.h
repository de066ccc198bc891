#pragma once

#include "core/setup/common/setup.h"

namespace tevra_installer {

// Hands an OEM-prepared system over to its buyer: every step works on the
// running system (Utils::system_root()), with what the buyer chose, and the
// last one switches OEM mode off. A failed run leaves the mode on, so the
// configuration starts again at the next boot.
class SetupOEM : public Setup {
 public:
  SetupOEM();

  void setup() override;
};

}  // namespace tevra_installer
