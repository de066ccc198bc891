#include "core/settings/security_feature.h"

#include <utility>

#include "core/commands.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

SecurityFeature::SecurityFeature(ComponentId ident, std::string name, std::string desc,
                                 std::string full_desc, bool enabled, bool selected, bool visible,
                                 std::vector<ComponentId> dependencies, Executable executable,
                                 std::vector<std::string> packages)
    : Component(std::move(ident), std::move(name), std::move(desc), std::move(full_desc), enabled,
                selected, visible, std::move(dependencies)),
      executable(std::move(executable)),
      packages(std::move(packages)) {}

std::string SecurityFeature::full_desc() const {
  if (packages.empty())
    return Component::full_desc();
  return translate_format(
      "If the corresponding OS components are not selected,\n"
      "then the following packages with their dependencies will be installed:\n{packages}",
      fmt::arg("packages", join(packages, ",")));
}

std::unique_ptr<Component> SecurityFeature::clone() const {
  return std::make_unique<SecurityFeature>(*this);
}

bool SecurityFeature::is_active() const {
  return is_security_feature_enabled(executable.path);
}

const std::map<std::string, std::string>& SecurityFeature::name_by_id() {
  static const std::map<std::string, std::string> names{
      {"tevra-netmanual-control", "Disable automatic network configuration"},
      {"tevra-loadermenu-control", "Disable bootloader menu show up"},
      {"tevra-tracing-lock", "Disable ptrace capability"},
      {"tevra-terminal-lock", "Enable console lock"},
      {"tevra-elfsign-control", "Enable ELF signature check"},
      {"tevra-scripting-lock", "Enable interpreters lock"},
      {"tevra-docmacro-lock", "Enable macros lock"},
      {"tevra-integrity-control", "Enable Mandatory Integrity Control"},
      {"tevra-execbit-lock", "Disable non-execution bit setup"},
      {"tevra-safeerase-control", "Enable freeing regions cleanup on EXT-partitions"},
      {"tevra-sudopass-control", "Enable sudo password"},
      {"tevra-wexel-lock", "Disable simultaneous graphics sessions"},
      {"tevra-swapclean-control", "Enable swap cleanup"},
      {"tevra-firewall-control", "Enable ufw firewall"},
      {"tevra-limits-control", "Enable system limits"},
      {"tevra-sessauto-control", "Enable autologin to X session"},
      {"tevra-kernguard-control", "Use Hardened kernel"},
      {"install_32bit_grub", "Install 32-bit bootloader"},
      {"oem_installation", "OEM installation"},
  };
  return names;
}

std::string SecurityFeature::get_name_by_id(const std::string& ident) {
  const auto& names = name_by_id();
  auto it = names.find(ident);
  return it == names.end() ? ident : it->second;
}

}  // namespace tevra_installer
