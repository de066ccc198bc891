/*
 * Refuses installation on Elbrus-8C and reads the hardware revision from lines of the form "name :
 * value".
 */
#include "core/setup/e2k8c/disk.h"

#include <fstream>

#include "core/text_utils.h"

namespace tevra_installer {

void DiskInstallE2K8C::check_supported() const {
  throw StepNotAvailable("Bootloader installation", "Elbrus-8C");
}

void DiskInstallE2K8C::setup_bootloader() {
  not_available("setup_bootloader for Elbrus-8C");
}

std::string DiskInstallE2K8C::hardware_revision() {
  return revision_in(revision_source);
}

std::string DiskInstallE2K8C::revision_in(const std::string& source) {
  std::ifstream in(source);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    // The stripped key must match entirely: "revision : 1c" leads to "1c", while "cpu revision :
    // 1c" is passed over.
    if (colon == std::string::npos || strip(line.substr(0, colon)) != "revision")
      continue;
    return strip(line.substr(colon + 1));
  }
  return {};
}

}  // namespace tevra_installer
