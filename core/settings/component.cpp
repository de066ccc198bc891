#include "core/settings/component.h"

#include <utility>

namespace tevra_installer {

Component::Component(ComponentId ident, std::string name, std::string desc, std::string full_desc,
                     bool enabled, bool selected, bool visible,
                     std::vector<ComponentId> dependencies)
    : ident(std::move(ident)),
      name(std::move(name)),
      desc(std::move(desc)),
      enabled(enabled),
      selected(selected),
      visible(visible),
      dependencies(std::move(dependencies)),
      full_desc_(std::move(full_desc)) {}

std::string Component::full_desc() const {
  return full_desc_;
}

std::string Component::to_string() const {
  return ident.value();
}

std::unique_ptr<Component> Component::clone() const {
  return std::make_unique<Component>(*this);
}

bool has_component_with_ident(std::string_view ident, const ComponentList& components) {
  for (const auto& component : components) {
    if (component->ident.value() == ident)
      return true;
  }
  return false;
}

ComponentList clone_components(const ComponentList& components) {
  ComponentList copy;
  copy.reserve(components.size());
  for (const auto& component : components)
    copy.push_back(component->clone());
  return copy;
}

}  // namespace tevra_installer
