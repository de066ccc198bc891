#include "core/disk/old_disk_setting.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/disks_layout.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/logs/logger.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

// What DeviceReader::type_device_string says without a disk.
DeferredText no_disk_refusal() {
  return {deferredtr("No disk to install on")};
}

}  // namespace

OldDiskSetting::OldDiskSetting(DisksLayoutsManager& settings) : disk_settings_(settings) {
  const auto devices = available_to_install_devices();
  if (!devices.empty())
    device_to_install_ = devices.front();
  setup();
}

void OldDiskSetting::setup() {
  for (const auto& layout : disk_settings_.layouts()) {
    const LayoutConfigFile* config_file = layout->layout_config_file();
    if (!config_file)
      continue;
    disk_layout_configs_.push_back(std::make_shared<DiskLayout>(
        config_file->name().value_or(layout->name()), config_file->filename(),
        config_file->source_text(), true, config_file->gpt_support(), config_file->description()));
  }
  if (!disk_layout_configs_.empty())
    selected_disk_layout_config_ = disk_layout_configs_.front();
  if (!Utils::booted_by_uefi())
    return;
  const auto efi = std::find_if(
      disk_layout_configs_.begin(), disk_layout_configs_.end(), [](const DiskLayoutPtr& layout) {
        return LayoutConfigFile(layout->text, {.gpt_support = layout->gpt_support})
            .mounts_efi_system_partition();
      });
  if (efi != disk_layout_configs_.end()) {
    selected_disk_layout_config_ = *efi;
    use_gpt_ = (*efi)->gpt_support;
  }
}

SystemStatePtr OldDiskSetting::current_system_state() const {
  return disk_settings_.current_system_state();
}

std::vector<BlockDevice> OldDiskSetting::available_to_install_devices() {
  // The listing already holds each disk's model and size: looking every disk
  // up again by its node would ask udev twice.
  return DeviceReader::all_physical_devices();
}

bool OldDiskSetting::selected_gpt_support() const {
  return selected_disk_layout_config_ && selected_disk_layout_config_->gpt_support;
}

// A layout that was not made for GPT does not get a GPT table, whatever the
// choice says: its partitions (an MS-DOS boot flag, logical partitions) may
// mean nothing on GPT.
std::string OldDiskSetting::fill_text(const std::string& text, bool gpt_support) const {
  return LayoutConfigFile(text, {.gpt_support = gpt_support})
      .create_text(target_device(), use_gpt_, target_size());
}

std::optional<std::uint64_t> OldDiskSetting::target_size() const {
  if (!device_to_install_ || device_to_install_->size_bytes == 0)
    return std::nullopt;
  return device_to_install_->size_bytes;
}

std::string OldDiskSetting::target_device() const {
  return device_to_install_ ? device_to_install_->device_node : translate("<ENTER DEVICE PATH>");
}

DevicePartitionTable OldDiskSetting::target_table(bool gpt_support) const {
  return gpt_support && use_gpt_ ? DevicePartitionTable::Gpt : DevicePartitionTable::Msdos;
}

std::string OldDiskSetting::create_config_text(const std::string& text) const {
  return fill_text(text, selected_gpt_support());
}

std::shared_ptr<LayoutConfig> OldDiskSetting::create_config_data(const std::string& text) const {
  if (!device_to_install_)
    throw ConfigException(no_disk_refusal());
  return LayoutConfigFile(text, {.gpt_support = selected_gpt_support()})
      .create_data(device_to_install_->device_node, use_gpt_, target_size());
}

DiskLayoutPtr OldDiskSetting::create_config_from_template(const DiskLayout& template_config) const {
  auto copy = std::make_shared<DiskLayout>(
      translate_format("Copy of \"{template_name}\"",
                       fmt::arg("template_name", translate(template_config.name))),
      template_config.filename, fill_text(template_config.text, template_config.gpt_support), false,
      template_config.gpt_support, translate("Custom configuration"));
  copy->filling = DiskLayout::Filling{
      .source_text =
          template_config.is_template ? std::optional(template_config.text) : std::nullopt,
      .device = target_device(),
      .table = target_table(copy->gpt_support),
      .text = copy->text,
  };
  return copy;
}

// A copy's text names the disk and table it was filled for: checked after
// the user chose others, it would lay out the disk the user left. The text
// to check (the given one, else the copy's) counts as untouched when it is
// the copy as filled or the template filled for the present choice, as the
// console writes it when it renews a copy.
std::optional<DeferredText> OldDiskSetting::fit_selected_copy(std::optional<std::string>& text) {
  DiskLayout* copy = selected_disk_layout_config_.get();
  if (!copy || copy->is_template || !copy->filling)
    return std::nullopt;
  DiskLayout::Filling& filling = *copy->filling;
  const std::string device = target_device();
  const DevicePartitionTable table = target_table(copy->gpt_support);
  if (filling.device == device && filling.table == table)
    return std::nullopt;

  if (filling.source_text) {
    const std::string refilled = fill_text(*filling.source_text, copy->gpt_support);
    const auto untouched = [&](const std::string& candidate) {
      return candidate == filling.text || candidate == refilled;
    };
    if (untouched(copy->text) && (!text || text->empty() || untouched(*text))) {
      copy->text = refilled;
      filling = {
          .source_text = filling.source_text, .device = device, .table = table, .text = refilled};
      text.reset();
      return std::nullopt;
    }
  }
  return DeferredText{
      deferredtr("The layout \"{layout}\" was made for {device} with a {table} partition table. "
                 "Choose them again, or make a new copy of the template for the chosen disk"),
      {{"layout", copy->name},
       {"device", filling.device},
       {"table", std::string(value(filling.table))}}};
}

std::pair<bool, std::optional<DeferredText>> OldDiskSetting::set_and_check_config(
    const std::optional<std::string>& text) {
  if (!device_to_install_)
    return {false, no_disk_refusal()};

  // The console runs this on what the user typed: every problem becomes the
  // text it shows, none ends the installer.
  try {
    std::optional<std::string> given = text;
    if (auto refusal = fit_selected_copy(given)) {
      // Whatever state was chosen before, it is not of this layout on this
      // disk.
      disk_settings_.set_current_system_state(nullptr, refusal);
      return {false, std::move(refusal)};
    }
    std::string config_text;
    if (given && !given->empty()) {
      config_text = create_config_text(*given);
    } else if (!selected_disk_layout_config_) {
      return {false, DeferredText{deferredtr("No disk layout is chosen")}};
    } else if (selected_disk_layout_config_->is_template) {
      config_text = create_config_text(selected_disk_layout_config_->text);
    } else {
      config_text = selected_disk_layout_config_->text;
    }

    Logger::log("Partition config: \n" + config_text);

    const auto config_data = create_config_data(config_text);
    if (!config_data->validate())
      return {false, config_data->error()->text_form()};

    SystemStatePtr system_state = DisksLayout::read_clear_system_state();
    if (const auto error = system_state->implement_config_data(*config_data)) {
      disk_settings_.set_current_system_state(nullptr, error->text_form());
      return {false, error->text_form()};
    }
    if (auto refusal = DisksLayoutsManager::layout_refusal(*system_state)) {
      disk_settings_.set_current_system_state(nullptr, refusal);
      return {false, std::move(refusal)};
    }
    disk_settings_.set_current_system_state(std::move(system_state));
    return {true, std::nullopt};
  } catch (const std::exception& e) {
    // A layout error keeps its block and values; any other is looked up whole.
    return {false, deferred_message(e)};
  }
}

}  // namespace tevra_installer
