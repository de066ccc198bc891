#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/disk/config/layout_config.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/system_state.h"
#include "core/settings/structures.h"
#include "core/translator.h"

namespace tevra_installer {

class DisksLayoutsManager;

// One layout text offered by the console: a template's own text (with its
// placeholders) or an edited copy already filled for a disk.
struct DiskLayout {
  DiskLayout(std::string name, std::optional<std::string> filename, std::string text,
             bool is_template, bool gpt_support = false,
             std::optional<std::string> description = std::nullopt)
      : name(std::move(name)),
        description(std::move(description)),
        filename(std::move(filename)),
        text(std::move(text)),
        is_template(is_template),
        gpt_support(gpt_support) {}

  // A template's name and description are the configured texts, which the
  // front ends translate when they show them; a copy's name is translated.
  std::string name;
  std::optional<std::string> description;
  // The template's file; a copy has its template's, by which the console
  // finds the copy of a template.
  std::optional<std::string> filename;
  std::string text;
  bool is_template;
  bool gpt_support;

  // What a copy was filled from and for. Its text names that disk and table,
  // so it is checked for no other choice (OldDiskSetting::set_and_check_config).
  struct Filling {
    // The template's text; none for a copy of a copy, which cannot be filled
    // again.
    std::optional<std::string> source_text;
    std::string device;
    DevicePartitionTable table = DevicePartitionTable::Msdos;
    // The text as filled, by which an untouched copy is told from an edited one.
    std::string text;
  };
  std::optional<Filling> filling;
};

using DiskLayoutPtr = std::shared_ptr<DiskLayout>;

// The console's disk setting: the user picks a layout text, the target disk
// and the GPT choice; a check fills the text for the disk, parses, validates
// and applies it to the disks read afresh, and on success hands the result
// to the manager as the chosen state. Nothing is written to a disk.
class OldDiskSetting {
 public:
  // Offers the manager's templates and the first disk. The first template is
  // selected; on a machine that started through UEFI the first one with an
  // EFI system partition, with a GPT table where it supports one.
  explicit OldDiskSetting(DisksLayoutsManager& settings);
  OldDiskSetting(const OldDiskSetting&) = delete;
  OldDiskSetting& operator=(const OldDiskSetting&) = delete;

  // The list itself: what a caller appends is offered from then on.
  std::vector<DiskLayoutPtr>& disk_layout_configs() { return disk_layout_configs_; }
  const DiskLayoutPtr& selected_disk_layout_config() const { return selected_disk_layout_config_; }
  void set_selected_disk_layout_config(DiskLayoutPtr config) {
    selected_disk_layout_config_ = std::move(config);
  }
  const std::optional<BlockDevice>& device_to_install() const { return device_to_install_; }
  void set_device_to_install(std::optional<BlockDevice> device) {
    device_to_install_ = std::move(device);
  }
  InstallingType installing_type() const { return installing_type_; }
  void set_installing_type(InstallingType value) { installing_type_ = value; }
  bool use_gpt() const { return use_gpt_; }
  void set_use_gpt(bool value) { use_gpt_ = value; }

  // The manager's chosen state at the moment of the call.
  SystemStatePtr current_system_state() const;

  // The machine's disks, listed afresh.
  static std::vector<BlockDevice> available_to_install_devices();

  // The text filled for the target disk ("<ENTER DEVICE PATH>", translated,
  // without one). The table is GPT only when the GPT choice is made and the
  // selected layout supports it. Throws ConfigException for a text that
  // cannot be filled (an unknown placeholder, a stray brace).
  std::string create_config_text(const std::string& text) const;
  // The text filled as above and parsed; needs a target disk. Throws
  // ConfigException when it cannot be filled or parsed.
  std::shared_ptr<LayoutConfig> create_config_data(const std::string& text) const;
  // An editable copy of the template filled for the disk and GPT choice of
  // this moment, tied to them; neither added to the list nor selected.
  DiskLayoutPtr create_config_from_template(const DiskLayout& template_config) const;

  // Checks the text (or, without one, the selected layout) and on success
  // makes the result the manager's chosen state: (true, none). Any problem
  // gives (false, the text to show, kept for translation) and nothing is
  // thrown; a configuration
  // that cannot be applied to the disks, or that this machine's firmware
  // cannot start (DisksLayoutsManager::layout_refusal), leaves the manager
  // without a state, other problems leave its state as it was. A selected
  // copy tied to another disk or table is filled again for the present
  // choice while untouched; once edited it is refused and the manager is
  // left without a state.
  std::pair<bool, std::optional<DeferredText>> set_and_check_config(
      const std::optional<std::string>& text = std::nullopt);
  std::pair<bool, std::optional<DeferredText>> is_valid() { return set_and_check_config(); }

 private:
  void setup();
  bool selected_gpt_support() const;
  std::string fill_text(const std::string& text, bool gpt_support) const;
  std::string target_device() const;
  std::optional<std::uint64_t> target_size() const;
  DevicePartitionTable target_table(bool gpt_support) const;
  std::optional<DeferredText> fit_selected_copy(std::optional<std::string>& text);

  DisksLayoutsManager& disk_settings_;
  std::vector<DiskLayoutPtr> disk_layout_configs_;
  DiskLayoutPtr selected_disk_layout_config_;
  std::optional<BlockDevice> device_to_install_;
  InstallingType installing_type_ = InstallingType::Auto;
  bool use_gpt_ = false;
};

}  // namespace tevra_installer
