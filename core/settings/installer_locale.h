#pragma once

#include <string>
#include <vector>

namespace tevra_installer {

// The language of the installer's own interface. Changing it switches the
// process-wide message catalogue at once; constructing it already switches to
// the default.
class InstallerLocaleSetting {
 public:
  InstallerLocaleSetting(std::vector<std::string> locales, std::string default_locale);

  // Any locale is taken, offered or not. Only a plain locale name reaches the
  // catalogue folder; another switches the catalogue to the default (or to
  // untranslated texts when the default is no plain name either).
  void change_locale(const std::string& locale);
  // "en_US" -> "us".
  std::string selected_country() const;
  // "en_US" -> "en".
  std::string selected_language() const;
  void log_selected() const;

  std::vector<std::string> locales;
  // The configuration's "default"; front ends preselect it.
  std::string default_locale;
  std::string selected;
};

}  // namespace tevra_installer
