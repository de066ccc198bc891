/*
 * Keeps the pending actions in a plain list searched from the front; the lookup in append_action
 * is what holds it to one entry per code.
 */
#include "core/disk/device/object_state.h"

#include <algorithm>

namespace tevra_installer {

bool ObjectState::has_changes(std::optional<ActionInitializer> initializer) const {
  if (!initializer)
    return !actions_.empty();
  return std::any_of(actions_.begin(), actions_.end(), [&](const ActionState& action) {
    // The optional holds a value here; an empty one would equal no action's initializer.
    return action.initializer() == initializer;
  });
}

void ObjectState::append_action(ActionCode code, ActionInitializer initializer) {
  for (auto& action : actions_) {
    if (action.code() == code) {
      // The entry keeps its place: recording A, B, A leaves A, B.
      action.set_initializer(initializer);
      return;
    }
  }
  actions_.emplace_back(code, initializer);
}

void ObjectState::remove_action(ActionCode code) {
  // An unrecorded code changes nothing; a removed one recorded again goes to the end.
  std::erase_if(actions_, [&](const ActionState& action) { return action.code() == code; });
}

bool ObjectState::there_is_action(ActionCode code,
                                  std::optional<ActionInitializer> initializer) const {
  return std::any_of(actions_.begin(), actions_.end(), [&](const ActionState& action) {
    return action.code() == code && (!initializer || action.initializer() == initializer);
  });
}

void ObjectState::set_all_actions_initializer(ActionInitializer initializer) {
  for (auto& action : actions_)
    action.set_initializer(initializer);
}

}  // namespace tevra_installer
