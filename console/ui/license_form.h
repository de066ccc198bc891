#pragma once

#include "console/ui/base_main_form.h"
#include "cursesui/box.h"
#include "cursesui/checkbox.h"
#include "cursesui/pager.h"

namespace tevra_installer_console {

// A framed, titled pager.
class LicenseBox : public cursesui::BoxTitle<cursesui::Pager> {
 public:
  using cursesui::BoxTitle<cursesui::Pager>::BoxTitle;
};

// The first page: the licence agreement of the installer language in a
// scrolling box and the check box "I agree with license". Next leads on to
// the settings only while the box is ticked; the page has no Back.
class LicenseForm : public BaseMainForm {
 public:
  explicit LicenseForm(BaseMainFormOptions page = {}, cursesui::FormOptions options = {});

  void create_widgets() override;
  // The licence box takes the height the page has.
  void resize() override;
  void when_next_pressed();
  void when_license_accepted();
  // Half the usable height and width, centred.
  DialogSizes sizes_for_dialogs() override;
  static void when_license_not_accepted();

  LicenseBox* license = nullptr;
  cursesui::CheckBox* accept_license_checkbox = nullptr;
};

}  // namespace tevra_installer_console
