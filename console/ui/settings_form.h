#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "console/ui/base_main_form.h"
#include "console/ui/components_manager.h"
#include "console/ui/datetime_manager.h"
#include "console/ui/disks_layout_manager.h"
#include "console/ui/hostname_manager.h"
#include "console/ui/layout_manager.h"
#include "console/ui/reboot_manager.h"
#include "console/ui/system_locale_manager.h"
#include "console/ui/user_manager.h"
#include "console/ui/validation.h"
#include "core/translator.h"

namespace tevra_installer_console {

// The settings page: the settings screens in three titled boxes of a 19 x 70
// area centred on the page, which is also the page's popup geometry. Its
// Next button reads "Install": the zone on screen becomes the time-zone
// setting's, the host-name, user and disk checks run (all three, every
// time), the first failure is shown; then the repositories the installation
// reads are checked as the check before the disks checks them (a missing
// installation medium is refused here, the settings kept); else a
// confirmation listing the disk changes leads to the installation page.
// While the chosen system archive is still being read, Install first waits
// for it, so that a layout without room for it is refused here; each tick of
// the page's clock asks whether the reading has ended, to show the disk line
// again when it has. Both waits show a wait popup after a second, and keys
// typed while it is shown are dropped, but for Escape and F10 at the check
// of the repositories: they stop the check and leave the page as it was, F10
// then opening the page's power menu. The confirmation answers only keys
// typed once it is shown, its focus on Back.
class SettingsForm : public BaseMainForm {
 public:
  static constexpr int count_widgets_line = 19;
  static constexpr int box_width = 70;
  static constexpr int select_widgets_at = 31;
  static constexpr int max_widgets_width = 68;
  // How long the page waits for a key before its clock is read again.
  static constexpr int clock_tick_tenths = 10;

  explicit SettingsForm(BaseMainFormOptions page = {}, cursesui::FormOptions options = {});

  DialogSizes sizes_for_dialogs() override;
  void create_widgets() override;
  // The settings area stays centred on a resized terminal.
  void resize() override;
  // The disk line shows what the layout editor left in the setting.
  void pre_edit_loop() override;
  // Shows the date and time of the chosen zone as they go on, and the disk
  // line when the archive's reading has ended.
  void while_waiting() override;
  void when_next_pressed();
  void wait_for_archive_reading();
  struct RepositoriesCheck {
    // Why the repositories the installation reads refuse it; none when they
    // serve, or when the check was stopped.
    std::optional<tevra_installer::DeferredText> problem;
    // The key (Escape or F10) that stopped the check.
    std::optional<cursesui::Key> stopped_by;
  };
  // The check of the repositories, the wait popup shown after a second:
  // it names what the check is at, and Escape or F10 stops the check.
  RepositoriesCheck check_repositories();
  Validation settings_is_valid();
  Validation validate_disks_settings();
  void show_confirmation_dialog();
  // The message with an upper-case first letter and a final full stop, in a
  // message popup titled "Validation failed".
  static void display_validation_failed_message(const std::string& message);

  std::unique_ptr<LayoutManager> layout_manager;
  std::unique_ptr<SystemLocaleManager> system_locale_manager;
  std::unique_ptr<DatetimeManager> datetime_manager;
  std::unique_ptr<ComponentsManager> components_manager;
  std::unique_ptr<DisksLayoutManager> disks_layout_manager;
  std::unique_ptr<HostnameManager> hostname_manager;
  std::unique_ptr<UserManager> user_manager;
  std::unique_ptr<RebootManager> reboot_manager;

 private:
  // Where the settings area's top-left corner stands.
  std::pair<int, int> area_origin() const;
  // The area's widgets with their rows and columns from its corner.
  std::vector<std::tuple<cursesui::Widget*, int, int>> area_widgets_;
};

}  // namespace tevra_installer_console
