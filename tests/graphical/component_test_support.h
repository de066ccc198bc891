// Component lists for the component selection tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings/component.h"

namespace tevra_test {

struct ComponentSpec {
  std::string ident;
  bool enabled = true;
  bool selected = false;
  bool visible = true;
  std::vector<std::string> dependencies = {};
  std::string desc = {};
  std::string name = {};
};

inline tevra_installer::ComponentList make_components(const std::vector<ComponentSpec>& rows) {
  tevra_installer::ComponentList list;
  for (const auto& row : rows) {
    std::vector<tevra_installer::ComponentId> dependencies;
    for (const auto& ident : row.dependencies)
      dependencies.emplace_back(ident);
    list.push_back(std::make_shared<tevra_installer::Component>(
        tevra_installer::ComponentId(row.ident), row.name.empty() ? row.ident : row.name, row.desc,
        "", row.enabled, row.selected, row.visible, dependencies));
  }
  return list;
}

inline std::vector<std::string> selected_idents(const tevra_installer::ComponentList& list) {
  std::vector<std::string> out;
  for (const auto& component : list) {
    if (component->selected)
      out.push_back(component->ident.value());
  }
  return out;
}

}  // namespace tevra_test
