#include "console/ui/disks_layout_manager.h"

#include <algorithm>

#include "console/ui/question_dialog.h"
#include "console/ui/title_widget.h"
#include "core/disk/config/structures.h"
#include "core/disk/device/disk_reading.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "cursesui/app.h"
#include "cursesui/screen.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::BlockDevice;
using tevra_installer::DiskLayoutPtr;
using tevra_installer::InstallingType;
using tevra_installer::SettingsManager;
using tevra_installer::translate;
using tevra_installer::translate_format;

namespace {

tevra_installer::OldDiskSetting& disk_setting() {
  return SettingsManager::disk_layout->old_disks_setting();
}

}  // namespace

// --- DisksLayoutDialog -----------------------------------------------------------

DisksLayoutDialog::DisksLayoutDialog(PartitioningTypeCallback on_type, DeviceCallback on_device,
                                     cursesui::FormOptions options)
    : ActionPopup(std::move(options)),
      backend(disk_setting()),
      partitioning_type_changed_callback(std::move(on_type)),
      device_changed_callback(std::move(on_device)) {}

std::unique_ptr<DisksLayoutDialog> DisksLayoutDialog::make(cursesui::Application* parent_app,
                                                           const std::string& name,
                                                           PartitioningTypeCallback on_type,
                                                           DeviceCallback on_device) {
  auto dialog = std::make_unique<DisksLayoutDialog>(std::move(on_type), std::move(on_device),
                                                    cursesui::FormOptions{.name = name});
  dialog->parentApp = parent_app;
  dialog->build();
  return dialog;
}

int DisksLayoutDialog::index_of_selected_layout() const {
  const auto& configs = backend.disk_layout_configs();
  for (size_t i = 0; i < configs.size(); ++i)
    if (configs[i] == backend.selected_disk_layout_config())
      return static_cast<int>(i);
  return 0;
}

int DisksLayoutDialog::index_of_target_device(const std::vector<DeviceList::Item>& devices) const {
  const auto& target = backend.device_to_install();
  if (!target)
    return 0;
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].second.device_node == target->device_node)
      return static_cast<int>(i);
  return 0;
}

void DisksLayoutDialog::create() {
  add<cursesui::FixedText>({.editable = false}, translate("Disk partitioning config:"));
  configs_radiobuttons =
      &add<LayoutList>({.max_height = 3, .scroll_exit = true},
                       {.values = create_configs_data(),
                        .value = std::vector<int>{index_of_selected_layout()},
                        .values_changed_callback = [this] { config_changed(); }});
  devices_label = &add<cursesui::FixedText>(
      {.editable = false}, translate("Disk on which the system will be installed:"));
  auto devices = create_devices_data();
  const int device_index = index_of_target_device(devices);
  // The disks are read once: rows a short list leaves free go to the state
  // text below.
  const int device_rows = std::clamp(static_cast<int>(devices.size()), 1, 3);
  devices_radiobuttons =
      &add<DeviceList>({.max_height = device_rows, .scroll_exit = true},
                       {.values = std::move(devices),
                        .value = std::vector<int>{device_index},
                        .values_changed_callback = [this] { device_changed(); }});
  use_gpt_checkbox = &add<CheckBoxCallback>(
      {.name = translate("Use GPT partition table")},
      [this](bool value) { use_gpt_toggled(value); },
      cursesui::CheckBoxOptions{.value = backend.use_gpt()});
  nextrely += 1;
  // The state text takes every row above the bottom line, so the lists keep
  // no blank row after them: the longest refusal, for a disk named with its
  // model, wraps to six rows in Russian.
  state_text = &add<cursesui::Pager>({.editable = false}, cursesui::PagerOptions{.autowrap = true});
  edit_config_button = &add<cursesui::ButtonPress>(
      {.name = fmt::format("{} : {}", "F2", translate("Edit selected disk partitioning config")),
       .rely = -OK_BUTTON_BR_OFFSET.first,  // beside Close, with room to spare at 70 columns
       .relx = 1,
       .editable = false},
      cursesui::ButtonPressOptions{[this] { edit_config_button_toggled(); }});
  add_handlers(
      {{cursesui::Key::f(2), [this](cursesui::Key k) { h_edit_config_button_toggled(k); }}});

  if (const auto layout = configs_radiobuttons->get_selected_value())
    backend.set_selected_disk_layout_config(layout->data.value_or(nullptr));
  if (const auto device = devices_radiobuttons->get_selected_value())
    backend.set_device_to_install(device->data);
  system_state_changed();
}

void DisksLayoutDialog::create_control_buttons() {
  const std::string label = translate("Close");
  ok_button = &add<cursesui::ButtonPress>(
      {.name = label,
       .rely = -OK_BUTTON_BR_OFFSET.first,
       .relx = -OK_BUTTON_BR_OFFSET.second - cursesui::text_length(label)},
      cursesui::ButtonPressOptions{[this] { close(); }});
}

void DisksLayoutDialog::set_up_exit_condition_handlers() {
  ActionPopup::set_up_exit_condition_handlers();
  how_exited_handers[cursesui::Exit::Escape] = [this] { close(); };
}

// Every choice is in the setting already: closing keeps them.
void DisksLayoutDialog::close() {
  value = true;
  editing = false;
  on_ok();
}

std::vector<LayoutList::Item> DisksLayoutDialog::create_configs_data() const {
  std::vector<LayoutList::Item> items;
  for (const DiskLayoutPtr& layout : backend.disk_layout_configs()) {
    const char* pattern = layout->is_template ? "AUTO: {template_name}" : "Manual: {template_name}";
    items.emplace_back(
        translate_format(pattern, fmt::arg("template_name", translate(layout->name))), layout);
  }
  return items;
}

std::vector<DeviceList::Item> DisksLayoutDialog::create_devices_data() const {
  std::vector<DeviceList::Item> items;
  for (BlockDevice& device : tevra_installer::OldDiskSetting::available_to_install_devices())
    items.emplace_back(tevra_installer::disk_choice_text(device), std::move(device));
  return items;
}

// An empty selection is no choice: the setting keeps what it holds.
void DisksLayoutDialog::config_changed() {
  const auto selected = configs_radiobuttons->get_selected_value();
  if (!selected)
    return;
  backend.set_selected_disk_layout_config(selected->data.value_or(nullptr));
  system_state_changed();
}

void DisksLayoutDialog::device_changed() {
  const auto selected = devices_radiobuttons->get_selected_value();
  if (!selected)
    return;
  backend.set_device_to_install(selected->data);
  if (device_changed_callback)
    device_changed_callback(backend.device_to_install());
  system_state_changed();
}

void DisksLayoutDialog::use_gpt_toggled(bool value) {
  backend.set_use_gpt(value);
  system_state_changed();
}

// A failed check may leave the state of an earlier choice in the setting,
// made for another layout, disk or table; it must not be installed.
void DisksLayoutDialog::system_state_changed() {
  const auto [valid, error] = backend.set_and_check_config();
  if (!valid) {
    SettingsManager::disk_layout->set_current_system_state(nullptr, error);
    cursesui::notify_confirm(error ? translate(*error) : std::string(),
                             translate("Disks layout error"), false);
  } else if (const auto room = SettingsManager::disk_layout->room_problem()) {
    cursesui::notify_confirm(translate(*room), translate("Disks layout error"), false);
  }
  show_current_state();
}

std::optional<tevra_installer::DeferredText> DisksLayoutDialog::refusal() const {
  const auto& layout = *SettingsManager::disk_layout;
  return backend.current_system_state() ? layout.room_problem() : layout.refusal();
}

bool DisksLayoutDialog::follow_archive_reading() {
  if (!archive_watch_.changed())
    return false;
  show_current_state();
  return true;
}

void DisksLayoutDialog::while_waiting() {
  follow_archive_reading();
}

// The popup is built with the settings page, while the licence is on the
// screen, and brought up to date from the page while it is closed: its
// widgets would land on whatever is shown then.
void DisksLayoutDialog::redraw(cursesui::Widget& widget) {
  if (editing)
    widget.display();
}

void DisksLayoutDialog::show_current_state() {
  // Taken before the refusal is worked out: a reading that ends meanwhile
  // is shown again at the next tick.
  archive_watch_.changed();
  keypress_timeout = tevra_installer::chosen_archive_being_read()
                         ? std::optional<int>(archive_tick_tenths)
                         : std::nullopt;
  InstallingType type = InstallingType::Empty;
  if (backend.current_system_state() && !SettingsManager::disk_layout->room_problem()) {
    const DiskLayoutPtr& selected = backend.selected_disk_layout_config();
    type = selected && selected->is_template ? InstallingType::Auto : InstallingType::Manual;
  }
  change_partitioning_type(type);
  change_use_gpt_enabled();
  show_state_text();
}

void DisksLayoutDialog::show_state_text() {
  std::string text = tevra_installer::DeviceReader::type_device_string(backend.installing_type(),
                                                                       backend.device_to_install());
  // The reason is kept untranslated: shown again, it follows the language.
  if (const auto reason = refusal()) {
    const std::string shown = translate(*reason);
    if (shown != text)
      text += ":\n" + shown;
  }
  state_text->values = cursesui::split_at_newlines(text);
  state_text->start_display_at = 0;
  wanted_lines_ = state_text->rely + state_text->line_count() + reserved_bottom_rows;
  // Closed, the popup is laid out again as it opens, over the page whose
  // area it takes.
  if (editing && wanted_lines_ != lines) {
    const int before = lines;
    lay_out_again();
    if (lines != before) {
      cursesui::Form::repaint_edited_forms();
      return;
    }
  }
  redraw(*state_text);
}

cursesui::Form::Geometry DisksLayoutDialog::default_geometry() const {
  Geometry area = ActionPopup::default_geometry();
  if (wanted_lines_ <= area.lines)
    return area;
  // Taller than the page's area where the state text needs it, between the
  // page's title row and its bottom edge.
  const int rows = cursesui::Screen::active().rows();
  area.lines = std::min(wanted_lines_, std::max(rows - 2, area.lines));
  area.aty = std::max(std::min(area.aty, rows - 1 - area.lines), 0);
  return area;
}

void DisksLayoutDialog::pre_edit_loop() {
  ActionPopup::pre_edit_loop();
  lay_out_again();
}

void DisksLayoutDialog::change_partitioning_type(InstallingType installing_type) {
  const bool same = backend.installing_type() == installing_type;
  backend.set_installing_type(installing_type);
  const bool manual = installing_type == InstallingType::Manual;
  devices_label->hidden = manual;
  devices_radiobuttons->hidden = manual;
  redraw(*devices_label);
  redraw(*devices_radiobuttons);
  redraw(*use_gpt_checkbox);
  if (!same)
    call_partitioning_type_changed_callback();
}

void DisksLayoutDialog::call_partitioning_type_changed_callback() {
  if (partitioning_type_changed_callback)
    partitioning_type_changed_callback(backend.installing_type());
}

// The box stays with a refused template too: a GPT table may be what the
// refusal is about, and unticking the box is then the way back.
void DisksLayoutDialog::change_use_gpt_enabled() {
  const DiskLayoutPtr& selected = backend.selected_disk_layout_config();
  use_gpt_checkbox->hidden = !(selected && selected->is_template && selected->gpt_support);
  redraw(*use_gpt_checkbox);
}

// --- Editing a layout text --------------------------------------------------------

void DisksLayoutDialog::h_edit_config_button_toggled(cursesui::Key) {
  edit_config_button_toggled();
}

void DisksLayoutDialog::edit_config_button_toggled() {
  const DiskLayoutPtr selected = backend.selected_disk_layout_config();
  if (!selected)
    return;
  if (selected->is_template) {
    const auto index = find_or_make_copy(selected);
    if (!index)
      return;
    configs_radiobuttons->set_current_index(static_cast<int>(*index));
    configs_radiobuttons->display();
  }
  open_config_editor();
}

// Filling a template for the disk fails only on a template that is not
// well-formed (a stray brace); the user learns why no copy opens.
std::optional<size_t> DisksLayoutDialog::find_or_make_copy(const DiskLayoutPtr& selected) {
  auto& configs = backend.disk_layout_configs();
  try {
    for (size_t i = 0; i < configs.size(); ++i) {
      tevra_installer::DiskLayout& copy = *configs[i];
      if (copy.filename != selected->filename || copy.is_template)
        continue;
      auto question = cursesui::make_action_popup<QuestionDialog>(
          translate("Find the modified configuration file"),
          translate("You have already changed this configuration template. Overwrite it based on "
                    "source template and selected settings?"));
      question->edit();
      if (question->confirmed)
        copy.text = backend.create_config_text(selected->text);
      return i;
    }
    configs.push_back(backend.create_config_from_template(*selected));
  } catch (const tevra_installer::ConfigException& e) {
    cursesui::notify_confirm(e.to_string(), translate("Disks layout error"), false);
    return std::nullopt;
  }
  configs_radiobuttons->values = create_configs_data();
  return configs_radiobuttons->values.size() - 1;
}

void DisksLayoutDialog::open_config_editor() {
  exit_editing();
  if (!parentApp)
    return;
  parentApp->setNextForm("partition_config");
  parentApp->switchFormNow();
}

// --- The field ------------------------------------------------------------------

DisksLayoutButton::DisksLayoutButton(cursesui::Form& screen, cursesui::WidgetOptions options,
                                     Options button)
    : FixedText(screen, std::move(options), std::move(button.value)),
      partitioning_type_changed_callback(std::move(button.partitioning_type_changed_callback)),
      device_changed_callback(std::move(button.device_changed_callback)) {}

void DisksLayoutButton::setup() {
  dialog = DisksLayoutDialog::make(parent->parentApp, name, partitioning_type_changed_callback,
                                   device_changed_callback);
}

void DisksLayoutButton::set_up_handlers() {
  FixedText::set_up_handlers();
  handlers[cursesui::keys::Space] = [this](cursesui::Key k) { h_change_value(k); };
  handlers[cursesui::keys::Enter] = [this](cursesui::Key k) { h_change_value(k); };
}

void DisksLayoutButton::h_change_value(cursesui::Key) {
  dialog->edit();
}

namespace {

TitleDisksLayoutButton::Options with_callbacks(TitleDisksLayoutButton::Options title,
                                               TitleDisksLayoutButton& field) {
  title.entry.partitioning_type_changed_callback = [&field](InstallingType type) {
    field.partitioning_type_changed(type);
  };
  title.entry.device_changed_callback = [&field](const std::optional<BlockDevice>& device) {
    field.device_changed(device);
  };
  return title;
}

}  // namespace

TitleDisksLayoutButton::TitleDisksLayoutButton(cursesui::Form& screen,
                                               cursesui::WidgetOptions options, Options title)
    : TitleText(screen, std::move(options), with_callbacks(std::move(title), *this)),
      backend(disk_setting()) {}

void TitleDisksLayoutButton::create() {
  TitleText::create();
  change_text();
}

std::string disks_layout_line(InstallingType type, const std::optional<BlockDevice>& device,
                              int limit) {
  if (type == InstallingType::Manual || !device)
    return tevra_installer::DeviceReader::type_device_string(type, device);
  const auto line_of = [type](const BlockDevice& disk) {
    const std::string text = tevra_installer::DeviceReader::device_string(disk);
    return type == InstallingType::Empty
               ? translate_format("Refused: {device}", fmt::arg("device", text))
               : translate_format("Auto: {device}", fmt::arg("device", text));
  };
  std::string line = line_of(*device);
  if (cursesui::text_length(line) > limit && !device->model.empty()) {
    BlockDevice without_model = *device;
    without_model.model.clear();
    line = line_of(without_model);
  }
  return line;
}

void TitleDisksLayoutButton::change_text() {
  const int limit = std::max(width - begin_entry_at - 4, 0);
  set_value(
      cut_to_field(disks_layout_line(backend.installing_type(), backend.device_to_install(), limit),
                   width, begin_entry_at));
}

void TitleDisksLayoutButton::partitioning_type_changed(InstallingType) {
  change_text();
}

void TitleDisksLayoutButton::device_changed(const std::optional<BlockDevice>&) {
  change_text();
}

// --- The screen -----------------------------------------------------------------

DisksLayoutManager::DisksLayoutManager(cursesui::Form& screen, int select_widgets_at, int max_width)
    : form(screen) {
  setup(select_widgets_at, max_width);
}

void DisksLayoutManager::show_current_state() {
  disks_layout_button->entry_widget->dialog->show_current_state();
}

bool DisksLayoutManager::follow_archive_reading() {
  return disks_layout_button->entry_widget->dialog->follow_archive_reading();
}

void DisksLayoutManager::setup(int select_widgets_at, int max_width) {
  disks_layout_button = &form.add<TitleDisksLayoutButton>(
      {.name = translate("Device partitioning scheme:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at});
}

}  // namespace tevra_installer_console
