#pragma once

#include "core/setup/common/step.h"

namespace tevra_installer {

// Switches on the chosen security features in the target.
class SecurityInstall : public InstallStep {
 public:
  virtual void install();
};

}  // namespace tevra_installer
