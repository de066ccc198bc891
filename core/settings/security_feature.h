#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/component.h"

namespace tevra_installer {

// Where a security feature's control tool lies and how it is to be run.
struct Executable {
  std::string path;
  // The tool belongs to the target system and runs inside it.
  bool chrooted = false;
  // The tool is given the user name.
  bool use_username = false;
};

// A security feature of the target system the user may choose.
class SecurityFeature : public Component {
 public:
  SecurityFeature(ComponentId ident, std::string name, std::string desc, std::string full_desc,
                  bool enabled, bool selected, bool visible, std::vector<ComponentId> dependencies,
                  Executable executable, std::vector<std::string> packages);

  // With packages: the translated note that they are installed when the OS
  // components are not chosen, ending in their names joined by ","; without:
  // the full description given at construction.
  std::string full_desc() const override;
  std::unique_ptr<Component> clone() const override;

  // Whether the feature is enabled on the running system: its tool, run by its
  // path with "status", exits with 0.
  bool is_active() const;

  // English display names of the known feature identifiers.
  static const std::map<std::string, std::string>& name_by_id();
  // The display name, or ident itself when the table has none.
  static std::string get_name_by_id(const std::string& ident);

  Executable executable;
  // Installed, with their dependencies, when the OS components are not chosen.
  std::vector<std::string> packages;
};

}  // namespace tevra_installer
