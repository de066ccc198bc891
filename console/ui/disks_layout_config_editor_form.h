#pragma once

#include <string>

#include "console/ui/text_editor_form.h"
#include "core/disk/old_disk_setting.h"

// The page "partition_config": the text of the selected disk layout (an
// edited copy, opened from the disk-layout popup) in the editor. Each
// opening loads the stored text. Apply stores the text only when it applies
// to the disks as they are now and the result can be installed; otherwise
// "Configuration error" says why and the page stays, with the stored text
// and the disk setting's chosen state as they were. F1 shows the help on
// layout texts, F2 the disks' present layout as parted and fdisk print it.
namespace tevra_installer_console {

class DisksLayoutConfigEditorForm : public TextEditorForm {
 public:
  DisksLayoutConfigEditorForm();

  // The whole help file; throws when it cannot be read.
  static std::string _get_help_text();

  void pre_edit_loop() override;
  void ok_pressed() override;
  void text_changed(const std::string& value) override;
  void set_up_handlers() override;
  // F2 joins the hot-key line: beside the help hint on the title row it
  // would cut the page's name.
  void create_widgets() override;
  void _h_current_layout_pressed(cursesui::Key key = {});

 private:
  // Shows a refusal and makes the stored text's state the chosen one again.
  void refuse(const std::string& error);

  tevra_installer::OldDiskSetting& backend_;
};

}  // namespace tevra_installer_console
