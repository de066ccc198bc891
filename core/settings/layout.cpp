#include "core/settings/layout.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/system_locale.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

// Switch keys are kept without the "grp:" of their XKB option, which the
// text forms add; a key configured or chosen with it loses it here, so that
// it is written with the prefix once.
std::string bare_switch_key(const std::string& key) {
  return key.starts_with("grp:") ? key.substr(4) : key;
}

bool offers(const LayoutSetting::SwitchKeys& keys, const std::string& key) {
  return std::any_of(keys.begin(), keys.end(), [&key](const auto& k) { return k.first == key; });
}

// A key given with and without the prefix is offered once, first as given.
LayoutSetting::SwitchKeys bare_switch_keys(LayoutSetting::SwitchKeys keys) {
  LayoutSetting::SwitchKeys bare;
  for (auto& [key, text] : keys) {
    if (!offers(bare, bare_switch_key(key)))
      bare.emplace_back(bare_switch_key(key), std::move(text));
  }
  return bare;
}

}  // namespace

LayoutSetting::LayoutSetting(
    std::vector<std::string> layouts, std::string default_layout,
    std::map<std::string, std::vector<std::string>> country_default_layouts, SwitchKeys keys,
    std::string default_key)
    : layouts(std::move(layouts)),
      default_layout(std::move(default_layout)),
      country_default_layouts(std::move(country_default_layouts)),
      keys(bare_switch_keys(std::move(keys))),
      default_key(bare_switch_key(default_key)),
      selected_layouts(std::vector<std::string>{this->default_layout}),
      selected_keys(std::vector<std::string>{this->default_key}) {}

std::vector<std::string> LayoutSetting::country_layouts(const std::string& country) const {
  auto found = country_default_layouts.find(country);
  if (found != country_default_layouts.end())
    return found->second;
  return {default_layout};
}

void LayoutSetting::select_default_layouts_for_country(const std::string& country) {
  selected_layouts = country_layouts(country);
}

void LayoutSetting::select_layouts_for_locale(const std::string& locale) {
  const auto parsed = Locale::from_string(locale);
  if (parsed && parsed->territory)
    select_default_layouts_for_country(*parsed->territory);
  else
    selected_layouts = std::vector<std::string>{default_layout};
}

bool LayoutSetting::is_valid() const {
  return selected_layouts.has_value() && selected_keys.has_value();
}

void LayoutSetting::apply() {
  Logger::log("Applying keyboard options");
  const XKBData& data = export_xkbdata();
  // A test run may be given a developer's own display: its keyboard stays.
  if (Utils::is_test_environment()) {
    Logger::log("test environment: not run: " + data.setxkbmap_command());
    return;
  }
  run_command(data.setxkbmap_argv(), {.logged_command = data.setxkbmap_command()});
}

std::string LayoutSetting::layout_from_locale(const std::string& locale) {
  return locale.size() <= 3 ? std::string() : ascii_lower(locale.substr(3));
}

std::vector<std::string> LayoutSetting::layouts_from_locales(
    const std::vector<std::string>& locales) {
  std::vector<std::string> result;
  for (const auto& locale : locales)
    result.push_back(layout_from_locale(locale));
  return result;
}

void LayoutSetting::log_selected() const {
  const std::vector<std::string> none;
  Logger::log("Selected layouts are \"" + join(selected_layouts.value_or(none), ",") + "\"");
  Logger::log("Selected keys are \"" + join(selected_keys.value_or(none), ",") + "\"");
}

void LayoutSetting::import_xkbdata(XKBData data) {
  xkbdata = std::move(data);
  if (!xkbdata.layouts.empty()) {
    for (const auto& layout : xkbdata.layouts) {
      if (std::find(layouts.begin(), layouts.end(), layout) == layouts.end())
        layouts.push_back(layout);
    }
    selected_layouts = std::vector<std::string>(xkbdata.layouts.begin(), xkbdata.layouts.end());
  }
  auto grp = xkbdata.options.find("grp");
  if (grp == xkbdata.options.end() || grp->second.empty())
    return;
  selected_keys.emplace();
  for (const auto& key : grp->second) {
    if (!offers(keys, key))
      keys.emplace_back(key, key);
    selected_keys->push_back(key);
  }
  default_key = selected_keys->front();
}

std::set<std::string> LayoutSetting::exported_layouts() const {
  std::set<std::string> exported{additional_layout};
  if (selected_layouts)
    exported.insert(selected_layouts->begin(), selected_layouts->end());
  return exported;
}

bool LayoutSetting::switches_layouts() const {
  return exported_layouts().size() > 1;
}

XKBData& LayoutSetting::export_xkbdata() {
  xkbdata.layouts = exported_layouts();
  auto& grp = xkbdata.options["grp"];
  grp.clear();
  if (selected_keys) {
    for (const auto& key : *selected_keys)
      grp.insert(bare_switch_key(key));
  }
  return xkbdata;
}

}  // namespace tevra_installer
