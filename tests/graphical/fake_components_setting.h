// A component setting held in memory, for the component selection tests.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/settings/components.h"

namespace tevra_test {

class FakeComponentsSetting : public tevra_installer::ComponentsSetting {
 public:
  explicit FakeComponentsSetting(tevra_installer::ComponentList list, bool exclusive = false)
      : list(std::move(list)), exclusive(exclusive) {}

  tevra_installer::ComponentList components() const override { return list; }
  void set_components(const tevra_installer::ComponentList& components) override {
    list = components;
  }
  bool exclusive_components() const override { return exclusive; }
  void load_components() override {
    ++loads;
    load_thread = std::this_thread::get_id();
    if (on_load)
      on_load();
    loaded = true;
  }
  bool is_components_loaded() const override { return loaded; }
  std::string error() const override { return {}; }
  bool is_valid() const override { return true; }
  void log_selected() const override {}

  tevra_installer::ComponentList list;
  bool exclusive;
  std::function<void()> on_load;
  std::atomic<int> loads = 0;
  std::thread::id load_thread;
  std::atomic<bool> loaded = false;
};

}  // namespace tevra_test
