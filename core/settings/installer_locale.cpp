#include "core/settings/installer_locale.h"

#include <utility>

#include "core/logs/logger.h"
#include "core/settings/system_locale.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

InstallerLocaleSetting::InstallerLocaleSetting(std::vector<std::string> locales,
                                               std::string default_locale)
    : locales(std::move(locales)), default_locale(std::move(default_locale)) {
  change_locale(this->default_locale);
}

void InstallerLocaleSetting::change_locale(const std::string& locale) {
  selected = locale;
  if (is_plain_locale_name(locale))
    Translator::change_locale(locale);
  else if (is_plain_locale_name(default_locale))
    Translator::change_locale(default_locale);
  else
    Translator::change_locale("C");
}

std::string InstallerLocaleSetting::selected_country() const {
  return selected.size() <= 3 ? std::string() : ascii_lower(selected.substr(3));
}

std::string InstallerLocaleSetting::selected_language() const {
  return ascii_lower(selected.substr(0, 2));
}

void InstallerLocaleSetting::log_selected() const {
  Logger::log("Selected installer locale is \"" + selected + "\"");
}

}  // namespace tevra_installer
