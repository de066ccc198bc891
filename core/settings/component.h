#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra_installer {

// Identifier of a component. A type of its own keeps identifiers apart from
// names and descriptions; compared exactly, as text.
class ComponentId {
 public:
  explicit ComponentId(std::string value) : value_(std::move(value)) {}

  const std::string& value() const { return value_; }

  friend bool operator==(const ComponentId&, const ComponentId&) = default;
  friend auto operator<=>(const ComponentId&, const ComponentId&) = default;

 private:
  std::string value_;
};

// One OS component the user may choose for installation. The public members
// are the values the settings and the front ends read and change in place.
// Lists hold components by shared pointer: a setting and the screens that
// show it see the same objects, and a deep copy goes through clone().
class Component {
 public:
  Component(ComponentId ident, std::string name, std::string desc, std::string full_desc,
            bool enabled, bool selected, bool visible, std::vector<ComponentId> dependencies);
  virtual ~Component() = default;

  Component(const Component&) = default;
  Component& operator=(const Component&) = default;
  Component(Component&&) = default;
  Component& operator=(Component&&) = default;

  // The long description given at construction.
  virtual std::string full_desc() const;
  // The text form: the identifier.
  virtual std::string to_string() const;
  // A copy of the whole value, of the component's own class.
  virtual std::unique_ptr<Component> clone() const;

  ComponentId ident;
  std::string name;
  std::string desc;
  bool enabled;
  bool selected;
  bool visible;
  std::vector<ComponentId> dependencies;

 private:
  std::string full_desc_;
};

using ComponentPtr = std::shared_ptr<Component>;
using ComponentList = std::vector<ComponentPtr>;

// True when a component of the list has exactly this identifier.
bool has_component_with_ident(std::string_view ident, const ComponentList& components);

// A deep copy of a list: new objects of the same classes, so that editing the
// copy leaves the setting's components alone (and restoring it brings the old
// choice back).
ComponentList clone_components(const ComponentList& components);

}  // namespace tevra_installer
