#include "core/settings/archive.h"

#include <utility>

namespace tevra_installer {

Archive::Archive(ComponentId ident, std::string name, std::string desc, bool enabled, bool selected,
                 bool visible, std::vector<ComponentId> dependencies, std::string path,
                 std::optional<std::int64_t> size)
    : Component(std::move(ident), std::move(name), desc, desc, enabled, selected, visible,
                std::move(dependencies)),
      path(std::move(path)),
      size(size) {}

std::string Archive::to_string() const {
  return path;
}

std::unique_ptr<Component> Archive::clone() const {
  return std::make_unique<Archive>(*this);
}

}  // namespace tevra_installer
