#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/ui/checkbox_callback.h"
#include "console/ui/radiobutton.h"
#include "core/disk/old_disk_setting.h"
#include "core/setup/common/room.h"
#include "cursesui/button.h"
#include "cursesui/fixed_text.h"
#include "cursesui/pager.h"
#include "cursesui/popup.h"
#include "cursesui/title_text.h"

// The disk-layout choice on the settings page: the one-line field "Device
// partitioning scheme:" (TitleDisksLayoutButton) shows the installing type
// and the target disk; Space or Enter opens its popup (DisksLayoutDialog),
// built once with the field, where the layout, the disk and the GPT choice
// are picked. Every choice goes at once into the console disk setting
// (OldDiskSetting) and is checked; F2 in the popup edits a copy of the
// selected layout on the editor page "partition_config".
//   DisksLayoutManager screen(settings_form, 31, 68);
namespace tevra_installer_console {

// A radio list of (text, data) items: each line shows the text, and the
// chosen item is handed out whole.
template <typename Data>
class RadiobuttonsDataList : public RadioButtonsList<std::pair<std::string, Data>> {
 public:
  using Item = std::pair<std::string, Data>;
  using Base = RadioButtonsList<Item>;
  // The chosen item; both parts none when the choice lies outside the items.
  struct Selected {
    std::optional<std::string> text;
    std::optional<Data> data;
  };

  using Base::Base;

  std::string display_value(const Item& item) const override { return item.first; }

  // The items at the chosen positions, in the order of `value`; none when a
  // position lies outside the items.
  std::optional<std::vector<Item>> get_selected_values() const {
    std::vector<Item> items;
    for (int index : this->value) {
      if (index < 0 || index >= static_cast<int>(this->values.size()))
        return std::nullopt;
      items.push_back(this->values[static_cast<size_t>(index)]);
    }
    return items;
  }

  // The first chosen item; none without a choice; both parts none when the
  // choice lies outside the items (a disk list without disks).
  std::optional<Selected> get_selected_value() const {
    const auto items = get_selected_values();
    if (!items)
      return Selected{};
    if (items->empty())
      return std::nullopt;
    return Selected{items->front().first, items->front().second};
  }
};

using LayoutList = RadiobuttonsDataList<tevra_installer::DiskLayoutPtr>;
using DeviceList = RadiobuttonsDataList<tevra_installer::BlockDevice>;
using PartitioningTypeCallback = std::function<void(tevra_installer::InstallingType)>;
using DeviceCallback = std::function<void(const std::optional<tevra_installer::BlockDevice>&)>;

// The popup of the disk-layout field. Each choice is written into the
// setting and checked; a failed check is shown ("Disks layout error") and
// leaves the setting without a chosen state, so nothing is installed on a
// layout the user saw refused. A state too small for the chosen system
// archive is refused the same way once the archive's reading is done, then
// or when the reading ends while the popup or the page is shown (the state
// stays: Install is refused by its validation). The installing type follows
// the check (Empty without a state or for a refused one, Auto for a
// template, Manual for an edited copy); the disk
// list hides for Manual, the GPT box shows for a template that supports GPT,
// refused or not. Under them the state text takes every row down to the
// bottom line, which holds the F2 hint and Close; where its text needs more
// rows than the page's popup area gives, the popup grows, up to the
// terminal's height less a row above and below, so that a refusal is read
// whole. The disk list is as tall as its disks, three rows at most. Close
// and Escape end the popup.
//   auto dialog = DisksLayoutDialog::make(app, title, on_type, on_device);
//   dialog->edit();
class DisksLayoutDialog : public cursesui::ActionPopup {
 public:
  // Rows and columns of the Close button from the popup's bottom-right.
  static constexpr std::pair<int, int> OK_BUTTON_BR_OFFSET{2, 6};

  DisksLayoutDialog(PartitioningTypeCallback partitioning_type_changed_callback = {},
                    DeviceCallback device_changed_callback = {},
                    cursesui::FormOptions options = {});

  // Constructs and builds the popup for the application (checking the
  // selected layout, which may call back).
  static std::unique_ptr<DisksLayoutDialog> make(cursesui::Application* parent_app,
                                                 const std::string& name,
                                                 PartitioningTypeCallback on_type,
                                                 DeviceCallback on_device);

  void create() override;
  void create_control_buttons() override;
  void set_up_exit_condition_handlers() override;
  // Close, and Escape.
  void close();

  std::vector<LayoutList::Item> create_configs_data() const;
  std::vector<DeviceList::Item> create_devices_data() const;
  void config_changed();
  void device_changed();
  void use_gpt_toggled(bool value);
  void system_state_changed();
  // The installing type, the lists and the field's line as the setting's
  // present state and layout say, without checking again.
  void show_current_state();
  void change_partitioning_type(tevra_installer::InstallingType installing_type);
  void call_partitioning_type_changed_callback();
  void change_use_gpt_enabled();
  // The state line under the choices, wrapped in the popup.
  void show_state_text();
  // Shows the state again when the chosen archive, or whether its reading
  // is done, changed since it was last shown; true when it did. While the
  // archive is being read the open popup asks every clock tick.
  bool follow_archive_reading();
  void while_waiting() override;
  // Laid out again for the page it opens over and for its state text.
  void pre_edit_loop() override;

  // Editing a layout text (F2): makes or reuses the editable copy of the
  // selected template, selects it and opens it on the editor page.
  void h_edit_config_button_toggled(cursesui::Key = {});
  void edit_config_button_toggled();
  void open_config_editor();

  // How long the open popup waits for a key before it asks again whether
  // the archive's reading has ended, while it goes on.
  static constexpr int archive_tick_tenths = 5;

  tevra_installer::OldDiskSetting& backend;
  PartitioningTypeCallback partitioning_type_changed_callback;
  DeviceCallback device_changed_callback;
  LayoutList* configs_radiobuttons = nullptr;
  cursesui::FixedText* devices_label = nullptr;
  DeviceList* devices_radiobuttons = nullptr;
  CheckBoxCallback* use_gpt_checkbox = nullptr;
  // What the choice comes to, wrapped: the layout on the disk, or why none
  // applies to it.
  cursesui::Pager* state_text = nullptr;
  cursesui::ButtonPress* edit_config_button = nullptr;

 private:
  // The selected template's copy, made or renewed as the user decides; its
  // index in the layout list, or none when no copy could be had.
  std::optional<size_t> find_or_make_copy(const tevra_installer::DiskLayoutPtr& selected);
  int index_of_selected_layout() const;
  // Draws the widget at once while the popup is shown; otherwise the next
  // display of the popup draws it.
  void redraw(cursesui::Widget& widget);
  int index_of_target_device(const std::vector<DeviceList::Item>& devices) const;
  // Why the layout as chosen is refused: the check's reason without a
  // state, else its room refusal.
  std::optional<tevra_installer::DeferredText> refusal() const;

  tevra_installer::ArchiveReadingWatch archive_watch_;
  // The rows the popup needs to show its state text whole.
  int wanted_lines_ = 0;

 protected:
  // The page's popup area, taller where the state text needs it.
  Geometry default_geometry() const override;
};

struct DisksLayoutButtonOptions {
  std::string value;
  PartitioningTypeCallback partitioning_type_changed_callback;
  DeviceCallback device_changed_callback;
};

// The field's entry: one line that owns the popup for the whole run and
// opens it on Space or Enter.
class DisksLayoutButton : public cursesui::FixedText {
 public:
  using Options = DisksLayoutButtonOptions;

  DisksLayoutButton(cursesui::Form& screen, cursesui::WidgetOptions options, Options button = {});

  void setup();
  void set_up_handlers() override;
  void h_change_value(cursesui::Key = {});

  PartitioningTypeCallback partitioning_type_changed_callback;
  DeviceCallback device_changed_callback;
  std::unique_ptr<DisksLayoutDialog> dialog;

 protected:
  // Builds the popup once the button is placed.
  void create() override { setup(); }
};

// The field's line for a value `limit` characters wide: the installing type
// in a word and the target disk, whose name and size stay whole; the disk's
// model goes first when the line is too long.
std::string disks_layout_line(tevra_installer::InstallingType type,
                              const std::optional<tevra_installer::BlockDevice>& device, int limit);

// The titled field. Its line is disks_layout_line for width - begin_entry_at
// - 4 characters (cut with "..." only when even that is too long); it is set
// afresh whenever the popup reports a change, also while the field is being
// built.
class TitleDisksLayoutButton : public cursesui::TitleText<DisksLayoutButton> {
 public:
  TitleDisksLayoutButton(cursesui::Form& screen, cursesui::WidgetOptions options,
                         Options title = {});

  void change_text();
  void partitioning_type_changed(tevra_installer::InstallingType partitioning_type);
  void device_changed(const std::optional<tevra_installer::BlockDevice>& device);

  tevra_installer::OldDiskSetting& backend;

 protected:
  void create() override;
};

class DisksLayoutManager {
 public:
  DisksLayoutManager(cursesui::Form& form, int select_widgets_at, int max_width);

  void setup(int select_widgets_at, int max_width);
  // The line after the layout editor applied a text (or refused one).
  void show_current_state();
  // The line and the popup after the archive's reading ended, or another
  // archive was chosen (DisksLayoutDialog::follow_archive_reading); true
  // when they changed.
  bool follow_archive_reading();

  cursesui::Form& form;
  TitleDisksLayoutButton* disks_layout_button = nullptr;
};

}  // namespace tevra_installer_console
