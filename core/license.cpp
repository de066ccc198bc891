/*
 * Turns a language into a licence file name and reads that file afresh; both overloads end in the
 * one that takes a locale.
 */
#include "core/license.h"

#include "core/file_io.h"
#include "core/settings/manager.h"
#include "core/settings/system_locale.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

// The result becomes part of a file name, so a candidate is returned only after
// is_plain_locale_name accepts it.
std::string licence_locale(const InstallerLocaleSetting& setting, const std::string& locale) {
  if (is_plain_locale_name(locale))
    return locale;
  if (is_plain_locale_name(setting.default_locale))
    return setting.default_locale;
  return "en_US";
}

}  // namespace

std::string License::load() {
  return load(SettingsManager::installer_locale->selected);
}

std::string License::load(const std::string& locale) {
  const std::string name =
      "license_" + licence_locale(*SettingsManager::installer_locale, locale) + ".txt";
  return read_whole_file(
      Utils::file_path({SettingsManager::systeminfo->scripts_path, name}).string());
}

}  // namespace tevra_installer
