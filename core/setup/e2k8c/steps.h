#pragma once

#include "core/setup/common/hostname.h"
#include "core/setup/common/regional.h"
#include "core/setup/common/security.h"
#include "core/setup/common/tasks.h"
#include "core/setup/common/user.h"

namespace tevra_installer {

// The Elbrus-8C machine configures these as every machine does; its own
// names keep the places where that may change.
class TasksInstallE2K8C : public TasksInstall {};
class SecurityInstallE2K8C : public SecurityInstall {};
class DateTimeInstallE2K8C : public DateTimeInstall {};
class TimezoneInstallE2K8C : public TimezoneInstall {};
class HostnameInstallE2K8C : public HostnameInstall {};
class LayoutInstallE2K8C : public LayoutInstall {};
class LocaleInstallE2K8C : public LocaleInstall {};
class UserInstallE2K8C : public UserInstall {};

}  // namespace tevra_installer
