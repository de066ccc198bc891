#pragma once

#include <functional>
#include <memory>

#include "core/setup/common/setup.h"

namespace tevra_installer {

// Picks the installation setup for this machine from the settings: the
// architecture first, then the kind of the OS components, then the OEM flag.
class SetupCreator {
 public:
  using Factory = std::function<std::unique_ptr<Setup>()>;

  SetupCreator() = delete;

  // A new setup, owned by the caller.
  static std::unique_ptr<Setup> create();

  // Front-end tests install a factory of fake setups, so that starting an
  // installation never reaches the machine; an empty one restores the choice.
  static void set_factory(Factory factory);
};

}  // namespace tevra_installer
