#pragma once

#include "core/setup/common/step.h"

namespace tevra_installer {

// The chosen OS components and the answers their packages ask for.
class TasksInstall : public InstallStep {
 public:
  virtual void install_default_answers();
  virtual void install();
  // The names of the chosen tasks.
  void check_settings() override;
  // When tasks are chosen. A base system without its kernel gets it here
  // too, from the sources: the disk step answers for that.
  bool reads_package_sources() const override;
};

}  // namespace tevra_installer
