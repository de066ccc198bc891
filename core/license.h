#pragma once

#include <string>

namespace tevra_installer {

// The licence agreement in the installer's current language.
class License {
 public:
  License() = delete;

  // The whole text of "license_<installer language>.txt" in the scripts
  // folder, read afresh at every call. A language that is no plain locale
  // name is never put into the file name: the installer language's default
  // is used instead ("en_US" when that is no plain name either). Throws
  // FileNotFoundError or std::system_error when the file cannot be read, and
  // std::logic_error before the settings are created.
  static std::string load();
  // The same for a given language, under the same rule.
  static std::string load(const std::string& locale);
};

}  // namespace tevra_installer
