#pragma once

#include <optional>
#include <vector>

#include "core/disk/device/action_state.h"

namespace tevra_installer {

// The pending actions of one state object, at most one per code, in order of
// first recording.
class ObjectState {
 public:
  ObjectState() = default;
  virtual ~ObjectState() = default;

  const std::vector<ActionState>& actions() const { return actions_; }

  // Without an initializer: whether any action is recorded; with one: whether
  // any action has that initializer.
  virtual bool has_changes(std::optional<ActionInitializer> initializer = std::nullopt) const;
  // Recording a code again hands its action to the new initializer in place.
  void append_action(ActionCode code, ActionInitializer initializer = ActionInitializer::User);
  void remove_action(ActionCode code);
  bool there_is_action(ActionCode code,
                       std::optional<ActionInitializer> initializer = std::nullopt) const;
  virtual void set_all_actions_initializer(ActionInitializer initializer);
  // Writes the pending changes; the base has nothing to write.
  virtual void apply_changes() {}

 protected:
  ObjectState(const ObjectState&) = default;
  ObjectState& operator=(const ObjectState&) = default;

 private:
  std::vector<ActionState> actions_;
};

}  // namespace tevra_installer
