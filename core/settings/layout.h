#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/xkb_data.h"

namespace tevra_installer {

// The keyboard layouts and layout-switch keys chosen for the installation,
// with what the configuration offers. A switch key is the bare option of the
// XKB group "grp" ("alt_shift_toggle"); the text forms of XKBData add the
// "grp:" prefix.
//
// Front ends write the members directly and call apply() to put the choice on
// the running display at once.
class LayoutSetting {
 public:
  // Switch key and its display text, in the configured order.
  using SwitchKeys = std::vector<std::pair<std::string, std::string>>;

  // Always exported with the chosen layouts.
  static constexpr const char* additional_layout = "us";
  // The live system's keyboard defaults file; the console screens rewrite it.
  static constexpr const char* keyboard_file = "/etc/default/keyboard";

  // Selects the default layout and the default key alone. Keys given with
  // the "grp:" prefix are kept without it.
  LayoutSetting(std::vector<std::string> layouts, std::string default_layout,
                std::map<std::string, std::vector<std::string>> country_default_layouts,
                SwitchKeys keys, std::string default_key);

  // The country's configured layouts, or the default layout alone.
  std::vector<std::string> country_layouts(const std::string& country) const;
  void select_default_layouts_for_country(const std::string& country);
  // The layouts of the system language's country ("ru_RU.UTF-8": "RU"); a
  // locale without a territory gets the default layout. Both front ends
  // choose the installed system's layouts this way.
  void select_layouts_for_locale(const std::string& locale);
  // Both selections present; empty ones count.
  bool is_valid() const;
  // More than one layout goes to the keyboard: only then does a switch key
  // reach it, and only then is there a key to choose.
  bool switches_layouts() const;
  // Exports the choice and runs setxkbmap with it; a failing setxkbmap throws
  // CommandError. In the test environment the command is only logged.
  void apply();

  // "ru_RU" -> "ru", "en_US" -> "us": the territory, lower-cased.
  static std::string layout_from_locale(const std::string& locale);
  static std::vector<std::string> layouts_from_locales(const std::vector<std::string>& locales);

  void log_selected() const;
  // Takes over the configuration; its layouts and switch keys, where it has
  // any, become the offer's additions and the selection.
  void import_xkbdata(XKBData xkbdata);
  // Writes the selected layouts (with the additional one) and keys into the
  // setting's own configuration and returns it.
  XKBData& export_xkbdata();

  std::vector<std::string> layouts;
  std::string default_layout;
  std::map<std::string, std::vector<std::string>> country_default_layouts;
  // The offered switch keys, each once; the texts are translated when shown.
  SwitchKeys keys;
  std::string default_key;
  std::optional<std::vector<std::string>> selected_layouts;
  std::optional<std::vector<std::string>> selected_keys;
  XKBData xkbdata;

 private:
  // The selected layouts with the additional one, as exported.
  std::set<std::string> exported_layouts() const;
};

}  // namespace tevra_installer
