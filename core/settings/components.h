#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/settings/component.h"

namespace tevra_installer {

// The qualified, demangled name of a class: "tevra_installer::TasksSetting".
std::string qualified_class_name(const std::type_info& type);
// "Expected <expected> instance, got <actual> instance"
std::string class_mismatch_message(const std::type_info& expected, const std::type_info& actual);

// The components of a list as T, the same objects; throws std::runtime_error
// naming both classes for one that is not a T.
template <std::derived_from<Component> T>
std::vector<std::shared_ptr<T>> downcast_components(const ComponentList& components) {
  std::vector<std::shared_ptr<T>> result;
  result.reserve(components.size());
  for (const auto& component : components) {
    auto cast = std::dynamic_pointer_cast<T>(component);
    if (!cast)
      throw std::runtime_error(class_mismatch_message(typeid(T), typeid(*component)));
    result.push_back(std::move(cast));
  }
  return result;
}

// A setting that offers a list of components to choose from. The front ends
// show and change every such setting through this interface alone.
//
// The list handed out holds the setting's own component objects: a screen
// changes `selected` on them in place, and works on clone_components() of it
// when the change may be cancelled.
class ComponentsSetting {
 public:
  virtual ~ComponentsSetting() = default;

  virtual ComponentList components() const = 0;
  // Replaces the list; an implementation may refuse it with a runtime error.
  virtual void set_components(const ComponentList& components) = 0;
  // True when exactly one component is chosen (a single choice).
  virtual bool exclusive_components() const = 0;
  // Reads from the running system what the components' state depends on; may
  // take long and may run on a worker thread (see try_load_components).
  virtual void load_components() = 0;
  virtual bool is_components_loaded() const = 0;
  // Empty when there is no error.
  virtual std::string error() const = 0;
  virtual bool is_valid() const = 0;
  // Writes the chosen components to the log as one line.
  virtual void log_selected() const = 0;

  // The setting as a T; throws std::runtime_error
  // "Expected <T> instance, got <own class> instance" when it is not one.
  template <std::derived_from<ComponentsSetting> T>
  T& trycast() {
    if (auto* cast = dynamic_cast<T*>(this))
      return *cast;
    throw std::runtime_error(class_mismatch_message(typeid(T), typeid(*this)));
  }
  template <std::derived_from<ComponentsSetting> T>
  const T& trycast() const {
    if (const auto* cast = dynamic_cast<const T*>(this))
      return *cast;
    throw std::runtime_error(class_mismatch_message(typeid(T), typeid(*this)));
  }
};

// Runs load_components for a worker thread, whose exception would otherwise
// end the process: an error is logged and comes back as its message.
std::optional<std::string> try_load_components(ComponentsSetting& setting);

}  // namespace tevra_installer
