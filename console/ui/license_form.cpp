#include "console/ui/license_form.h"

#include "core/commands.h"
#include "core/license.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

using tevra_installer::translate;

namespace {

// The licence of the installer language; a language that has none of its own
// (a misspelt one, say) shows the configured default language's.
std::string licence_text() {
  try {
    return tevra_installer::License::load();
  } catch (const tevra_installer::FileNotFoundError&) {
    return tevra_installer::License::load(
        tevra_installer::SettingsManager::installer_locale->default_locale);
  }
}

BaseMainFormOptions license_page(BaseMainFormOptions page) {
  page.sub_title = translate("License");
  page.next_form_id = "regional_settings";
  return page;
}

}  // namespace

LicenseForm::LicenseForm(BaseMainFormOptions page, cursesui::FormOptions options)
    : BaseMainForm(license_page(std::move(page)), std::move(options)) {}

void LicenseForm::create_widgets() {
  const int height = useable_space().first;
  license = &add<LicenseBox>(
      {.name = translate("License:"), .height = height - 6},
      cursesui::PagerOptions{.values = tevra_installer::split_lines_universal(licence_text()),
                             .autowrap = true,
                             .scroll_exit = true});
  accept_license_checkbox = &add<cursesui::CheckBox>({.name = translate("I agree with license")});
  back_button->hidden = true;
  next_button->when_pressed_function = [this] { when_next_pressed(); };
}

void LicenseForm::resize() {
  BaseMainForm::resize();
  license->height = std::max(lines - 6, 1);
  license->resize();
  accept_license_checkbox->set_relyx(license->rely + license->height,
                                     accept_license_checkbox->relx);
}

void LicenseForm::when_next_pressed() {
  if (accept_license_checkbox->value) {
    when_license_accepted();
    return;
  }
  when_license_not_accepted();
  display();
}

void LicenseForm::when_license_accepted() {
  switch_next_form();
}

DialogSizes LicenseForm::sizes_for_dialogs() {
  auto [height, width] = useable_space();
  const int dialog_width = width / 2;
  const int dialog_height = height / 2;
  return {{"x", (width - dialog_width) / 2},
          {"y", (height - dialog_height) / 2},
          {"width", dialog_width},
          {"height", dialog_height}};
}

void LicenseForm::when_license_not_accepted() {
  cursesui::notify_confirm(translate("Please accept the license first."),
                           translate("License not accepted"), false);
}

}  // namespace tevra_installer_console
