#include "core/setup/setup_creator.h"

#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/setup/archive/setup.h"
#include "core/setup/e2k8c/setup.h"
#include "core/setup/mips/setup.h"
#include "core/setup/oem/setup.h"

namespace tevra_installer {

namespace {

SetupCreator::Factory& factory() {
  static SetupCreator::Factory instance;
  return instance;
}

}  // namespace

void SetupCreator::set_factory(Factory f) {
  factory() = std::move(f);
}

std::unique_ptr<Setup> SetupCreator::create() {
  if (factory())
    return factory()();
  if (SettingsManager::systeminfo->arch == "e2k-8c")
    return std::make_unique<SetupE2K8C>();
  if (SettingsManager::systeminfo->arch == "mips")
    return std::make_unique<SetupMIPS>();
  // An installed system keeps the configuration it was installed with,
  // archives included: in OEM mode it is configured, never installed again.
  if (SettingsManager::systeminfo->oem)
    return std::make_unique<SetupOEM>();
  if (dynamic_cast<ArchivesSetting*>(SettingsManager::components.get().get()))
    return std::make_unique<SetupArchive>();
  return std::make_unique<Setup>();
}

}  // namespace tevra_installer
