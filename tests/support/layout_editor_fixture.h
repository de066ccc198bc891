#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_installer.h"
#include "console/ui/disks_layout_config_editor_form.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "tests/support/headless_screen.h"
#include "tests/support/test_support.h"

namespace tevra_test {

inline const char* kPlainLayout =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size max -filesystem ext4 -mountpoint / -options defaults\n";

// The editor page over a disk setting whose selected layout is an edited
// copy, as the disk-layout popup leaves it; no disk unless a test adds one.
class DisksLayoutConfigEditorFormTest : public HeadlessTest {
 protected:
  void make_settings() {
    const auto plain = dir_.write("plain.conf", kPlainLayout);
    tevra_installer::SettingsManager::disk_layout.set(
        std::make_shared<tevra_installer::DisksLayoutsManager>(
            YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + plain.string() + "\n")));
    auto& setting = tevra_installer::SettingsManager::disk_layout->old_disks_setting();
    copy_ = setting.create_config_from_template(*setting.disk_layout_configs()[0]);
    setting.disk_layout_configs().push_back(copy_);
    setting.set_selected_disk_layout_config(copy_);
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + ": " + text);
    };
  }
  void TearDown() override {
    tevra_installer::DisksLayoutsManager::mount_tables() = {};
    tevra_installer::SettingsManager::reset();
  }

  tevra_installer_console::DisksLayoutConfigEditorForm& page() {
    return app_.addForm<tevra_installer_console::DisksLayoutConfigEditorForm>("partition_config");
  }
  // Opens the page on the stored text, replaces it by `text` and presses
  // Apply.
  void apply(tevra_installer_console::DisksLayoutConfigEditorForm& editor,
             const std::string& text) {
    cursesui::request_form_switch(false);
    editor.pre_edit_loop();
    editor.set_text(text);
    editor.ok_pressed();
  }

  std::vector<std::string> messages;
  TempDir dir_;
  std::optional<ScopedEnv> devices_{std::in_place, "TEVRA_INSTALLER_DEVICES", ""};
  tevra_installer::DiskLayoutPtr copy_;
  tevra_installer_console::ConsoleInstaller app_{"en_US"};
};

}  // namespace tevra_test
