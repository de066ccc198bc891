#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QModelIndex>
#include <QSet>
#include <QString>

#include "core/disk/device/system_state.h"
#include "core/translator.h"

class QCloseEvent;
class QShowEvent;

namespace Ui {
class DisksLayoutDialog;
}

namespace tevra_installer {
class DisksLayout;
class DisksLayoutsManager;
}  // namespace tevra_installer

namespace tevra_installer_qt {

class DevicesModel;
class Toolbar;

// The modal disk-layout editor. The user picks a layout and a target disk,
// sees every disk as a tree of partitions and free regions, and edits that
// tree through the tool bar, the tree's context menu and double clicks. Every
// change is stored at once in the disk setting as its current state, and a
// one-line summary of the choice goes out in installation_information_changed.
// The dialog closes through a validation of the stored state, which the user
// may override ("Force quit"); Escape closes it without one. A state without
// room for the chosen system archive is refused as a layout that does not
// fit its disk is: the summary reads "Disks layout error", and a box tells
// why when the user chooses it, or when the archive's reading ends while the
// editor is open.
//
// One dialog serves the whole run: each opening shows it as the last one left it.
class DisksLayoutDialog : public QDialog {
  Q_OBJECT

 public:
  // The layouts offered are those of disk_setting, which must outlive the dialog.
  explicit DisksLayoutDialog(tevra_installer::DisksLayoutsManager& disk_setting,
                             QWidget* parent = nullptr);
  ~DisksLayoutDialog() override;

  // The layout of the current entry; null without one.
  tevra_installer::DisksLayout* current_layout() const;
  // The disk of the current entry; none while the disk list is empty.
  std::optional<std::string> current_device_path() const;
  // The current layout's state for the current disk; null (after a box that
  // shows why) when the layout cannot be applied to it.
  tevra_installer::SystemStatePtr current_system_state(bool reset = false);
  // The one-line summary of the choice; for a layout refused for its disk,
  // or for want of room for the archive, a heading only: the disk setting
  // keeps the reason (its refusal, its room problem).
  QString installation_info();
  // locale is not read: every text comes from the translators as they stand.
  void retranslate(const QString& locale);
  // The chosen archive, or whether its reading is done, has changed: the
  // summary goes out again, and a room refusal the editor now knows is
  // shown over it while it is the window the user works in.
  void archive_reading_changed();

 public slots:
  void accept() override;

 signals:
  void installation_information_changed(const QString& info);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _setup();
  void _fill_layouts();
  void _connect_toolbar();
  template <typename Handler>
  auto guarded(Handler handler);

  // Layout and disk choice.
  void _current_layout_changed();
  void _device_changed();
  void _load_current_state();
  void _reset_system_state();
  void _update_layouts_texts();
  void _update_devices_texts();
  void _show_layout_error(const tevra_installer::DeferredText& message);
  // The room refusal of the registered state, in the box of a layout error,
  // while the editor is shown.
  void _tell_room_problem();

  // Registration and closing.
  void _register_changes(bool force_update = false);
  void _apply_changes();

  // Expansion and details.
  void _expend_items();
  void _item_expanded(const QModelIndex& index);
  void _item_collapsed(const QModelIndex& index);
  QModelIndex _item_by_name(const QString& name) const;
  QModelIndex _find_item_by_name_rec(const QString& name, const QModelIndex& index) const;
  void _expend_current_device_items();
  std::vector<QModelIndex> _get_all_childs(const QModelIndex& parent) const;
  void _details_button_clicked();
  void _show_table_widget(bool show = true);
  void _update_details_button_text();

  // Editing.
  void _selection_changed();
  void _context_menu_requested(const QPoint& point);
  void _double_clicked(const QModelIndex& index);
  void _create_partition();
  void _edit_partition();
  void _delete_selected_partition();
  void _edit_device();
  void _clear_device();

  template <typename Item>
  Item* current_item() const;
  int first_layout_index() const;
  // Why the current layout cannot be filled for the current disk; none when
  // it can.
  std::optional<tevra_installer::DeferredText> current_layout_error() const;

  std::unique_ptr<Ui::DisksLayoutDialog> ui_;
  Toolbar* toolbar_;
  tevra_installer::DisksLayoutsManager& disk_setting_;
  // A layout that does not fit while the dialog is hidden (at start-up, when
  // the language changes) is reported when the user opens the dialog: a
  // message box then would block the main window before it appears.
  std::optional<tevra_installer::DeferredText> hidden_error_;
  // Why a layout could not be filled for a disk: a layout keeps a failed
  // state as none and does not say why again, so the validation takes the
  // reason from here, and the summary tells a refusal from an empty layout
  // by it. Kept untranslated, so that each showing follows the language of
  // the moment.
  std::map<std::pair<const tevra_installer::DisksLayout*, std::optional<std::string>>,
           tevra_installer::DeferredText>
      layout_errors_;
  QSet<QString> expended_items_;
  DevicesModel* model_ = nullptr;
};

}  // namespace tevra_installer_qt
