/*
 * Writes pending changes as text, such as code=ActionCode.To_format initializer=Config.
 * ActionState joins the texts that the free functions give for its code and its initializer.
 */
#include "core/disk/device/action_state.h"

namespace tevra_installer {

namespace {

// A value outside the enum gives an empty name, so its text ends after the point.
std::string_view name(ActionCode code) {
  switch (code) {
    case ActionCode::New_partition:
      return "New_partition";
    case ActionCode::Filesystem_changed:
      return "Filesystem_changed";
    case ActionCode::Flags_changed:
      return "Flags_changed";
    case ActionCode::Mountpoint_set:
      return "Mountpoint_set";
    case ActionCode::Options_set:
      return "Options_set";
    case ActionCode::Dump_value_set:
      return "Dump_value_set";
    case ActionCode::Pass_value_set:
      return "Pass_value_set";
    case ActionCode::Has_deleted_partitions:
      return "Has_deleted_partitions";
    case ActionCode::Device_table_changed:
      return "Device_table_changed";
    case ActionCode::Label_set:
      return "Label_set";
    case ActionCode::To_format:
      return "To_format";
  }
  return "";
}

}  // namespace

std::string to_string(ActionCode code) {
  return "ActionCode." + std::string(name(code));
}

std::string to_string(ActionInitializer initializer) {
  return initializer == ActionInitializer::Config ? "Config" : "User";
}

// The qualified calls are needed because this member hides the free to_string functions. The
// initializer is tested for presence, so Config, although 0, is not shown as None.
std::string ActionState::to_string() const {
  return "code=" + tevra_installer::to_string(code_) +
         " initializer=" + (initializer_ ? tevra_installer::to_string(*initializer_) : "None");
}

}  // namespace tevra_installer
