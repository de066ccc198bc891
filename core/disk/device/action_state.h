#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevra_installer {

// The kind of a change that waits to be written to a disk.
enum class ActionCode {
  New_partition = 0,
  Filesystem_changed = 1,
  Flags_changed = 2,
  Mountpoint_set = 3,
  Options_set = 4,
  Dump_value_set = 5,
  Pass_value_set = 6,
  Has_deleted_partitions = 7,
  Device_table_changed = 8,
  Label_set = 9,
  To_format = 10,
};

// Who caused a pending change. Config is 0: never test an initializer for truth.
enum class ActionInitializer {
  Config = 0,
  User = 1,
};

// "ActionCode.Label_set"
std::string to_string(ActionCode code);
// "User", "Config"
std::string to_string(ActionInitializer initializer);

// One pending change and who caused it.
class ActionState {
 public:
  ActionState(ActionCode code, std::optional<ActionInitializer> initializer)
      : code_(code), initializer_(initializer) {}

  ActionCode code() const { return code_; }
  std::optional<ActionInitializer> initializer() const { return initializer_; }
  void set_initializer(ActionInitializer initializer) { initializer_ = initializer; }

  // "code=ActionCode.Label_set initializer=User"; "None" without an initializer.
  std::string to_string() const;

 private:
  ActionCode code_;
  std::optional<ActionInitializer> initializer_;
};

}  // namespace tevra_installer
