#pragma once

#include "core/setup/common/step.h"

namespace tevra_installer {

// Switches on the chosen security features in the target.
class SecurityInstall : public InstallStep {
 public:
  virtual void install();
  // The package names of the chosen features.
  void check_settings() override;
  // When a chosen feature brings packages.
  bool reads_package_sources() const override;
};

}  // namespace tevra_installer
