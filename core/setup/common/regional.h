#pragma once

#include "core/setup/common/step.h"

namespace tevra_installer {

// The regional settings of the target, one step each.
class DateTimeInstall : public InstallStep {
 public:
  virtual void install();
};

class TimezoneInstall : public InstallStep {
 public:
  virtual void install();
  void check_settings() override;
};

class LayoutInstall : public InstallStep {
 public:
  virtual void install();
  void check_settings() override;
};

class LocaleInstall : public InstallStep {
 public:
  virtual void install();
  void check_settings() override;
};

}  // namespace tevra_installer
