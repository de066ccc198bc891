#pragma once

#include <string>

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

// The locales to generate, the system language, and the text console's
// character set for that language.
class LocaleInstall : public InstallStep {
 public:
  virtual void install();
  void check_settings() override;

 private:
  void configure_console(const std::string& locale) const;
};

}  // namespace tevra_installer
