#include "core/setup/common/regional.h"

#include <array>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/logs/logger.h"
#include "core/settings/date_time.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/system_locale.h"
#include "core/settings/timezone.h"
#include "core/settings/xkb_data.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

void DateTimeInstall::install() {
  // The front end has set the running system's clock when the user changed
  // it; the installed system keeps it through the hardware clock.
  if (!SettingsManager::datetime->datetime_changed) {
    Logger::log("Date and time left as they are");
    return;
  }
  if (Utils::is_test_environment()) {
    Logger::log("test environment: hardware clock left as it is");
    return;
  }
  run_in_target({"hwclock", "--systohc"});
}

namespace {

constexpr const char* kZoneLinks = "/usr/share/zoneinfo/tzdata.zi";

// The zone list the front ends show keeps some old names ("Asia/Katmandu")
// that the time-zone database of the installed system holds only as links
// to their present ones ("Asia/Kathmandu"); its link lines read
// "L Asia/Kathmandu Asia/Katmandu".
std::string canonical_zone(const Chroot& chroot, const std::string& zone) {
  if (!chroot.isfile(kZoneLinks))
    return zone;
  std::map<std::string, std::string> links;
  for (const auto& line : chroot.readfile(kZoneLinks)) {
    std::istringstream words(line);
    std::string kind, target, name;
    if (words >> kind >> target >> name && kind == "L")
      links[name] = target;
  }
  std::string name = zone;
  // A link names a zone; the bound only stops a loop in a damaged file.
  for (int step = 0; step < 8 && links.contains(name); ++step)
    name = links[name];
  return name;
}

// The chosen zone, known to the time-zone database.
std::string chosen_zone() {
  const auto& selected = SettingsManager::timezone->selected;
  if (!selected)
    throw TranslatableError({deferredtr("No time zone is chosen")});
  if (!is_known_timezone(*selected))
    throw TranslatableError({deferredtr("Unknown time zone \"{zone}\""), {{"zone", *selected}}});
  return *selected;
}

// The chosen locales with their codeset, each a plain locale name.
std::vector<std::string> chosen_locales() {
  const auto& selected = SettingsManager::system_locale->selected;
  if (!selected || selected->empty())
    throw TranslatableError({deferredtr("No system locale is chosen")});
  const auto names = SettingsManager::system_locale->selected_locales_with_codeset();
  for (const auto& name : names) {
    if (!is_plain_locale_name(name))
      throw TranslatableError({deferredtr("Invalid locale \"{locale}\""), {{"locale", name}}});
  }
  return names;
}

constexpr const char* kConsoleSetupFile = "/etc/default/console-setup";

// The console font's character set for each language, as console-setup's own
// configuration picks it from the locale. A language none of them holds is
// left to setupcon's guess, which for UTF-8 is its widest set.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kConsoleCodesets{{
    {"Lat15",
     " aa af an ast br ca da de en es et eu fi fo fr gd gl gv id is it kl kw lg ms nb nl nn oc om "
     "pt sid so sq st sv tl tr tt uz wa xh zu "},
    {"Lat2", " cs hr hu pl ro sk sl "},
    {"Lat38", " cy eo ga mt "},
    {"Lat7", " lt lv mi "},
    {"CyrSlav", " be bg mk ru sr uk "},
    {"CyrAsia", " ky mn tg "},
    {"Uni1", " se "},
    {"Uni3", " az bs "},
    {"Greek", " el "},
    {"Arabic", " ar fa ur "},
    {"Hebrew", " he iw yi "},
    {"Armenian", " hy "},
    {"Georgian", " ka "},
    {"Ethiopian", " am byn gez ti tig "},
    {"Lao", " lo "},
    {"Thai", " th "},
    {"Vietnamese", " vi "},
}};

std::string console_codeset(const std::string& locale) {
  const auto parsed = Locale::from_string(locale);
  if (!parsed)
    return "guess";
  const std::string word = " " + parsed->language + " ";
  for (const auto& [codeset, languages] : kConsoleCodesets) {
    if (languages.find(word) != std::string_view::npos)
      return std::string(codeset);
  }
  return "guess";
}

}  // namespace

void TimezoneInstall::check_settings() {
  chosen_zone();
}

void TimezoneInstall::install() {
  const std::string zone = canonical_zone(chroot, chosen_zone());
  if (!is_known_timezone(zone) || !chroot.isfile("/usr/share/zoneinfo/" + zone)) {
    throw TranslatableError(
        {deferredtr("The installed system has no time zone \"{zone}\""), {{"zone", zone}}});
  }
  chroot.replace_file("/etc/timezone", zone + "\n");
  run_in_target({"ln", "-sfn", "/usr/share/zoneinfo/" + zone, "/etc/localtime"});
}

// The keyboard file's text refuses what would break its lines.
void LayoutInstall::check_settings() {
  SettingsManager::layout->export_xkbdata().keyboard_content();
}

void LayoutInstall::install() {
  const XKBData& xkbdata = SettingsManager::layout->export_xkbdata();
  chroot.replace_file("/etc/default/keyboard", xkbdata.keyboard_content() + "\n");
}

void LocaleInstall::check_settings() {
  chosen_locales();
}

void LocaleInstall::install() {
  const auto& setting = *SettingsManager::system_locale;
  const auto names = chosen_locales();
  // The chosen lines of the list of locales to generate, uncommented where
  // the list offers them, added where it does not.
  std::vector<std::string> lines;
  if (chroot.isfile("/etc/locale.gen")) {
    for (auto line : chroot.readfile("/etc/locale.gen")) {
      while (!line.empty() && line.back() == '\n')
        line.pop_back();
      lines.push_back(line);
    }
  }
  for (const auto& wanted : setting.selected_locales_with_codeset_and_charset()) {
    bool found = false;
    for (auto& line : lines) {
      std::string bare = line;
      while (!bare.empty() && (bare.front() == '#' || bare.front() == ' '))
        bare.erase(bare.begin());
      if (bare == wanted) {
        line = wanted;
        found = true;
      }
    }
    if (!found)
      lines.push_back(wanted);
  }
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  chroot.replace_file("/etc/locale.gen", text);
  run_in_target({"locale-gen"});
  chroot.replace_file("/etc/default/locale", "LANG=" + names.front() + "\n");
  configure_console(names.front());
}

// The archive and debootstrap leave console-setup with the 8-bit charmap of a
// system without a locale (ISO-8859-15): the console would show every letter
// of another language as mojibake, and its keyboard would type none. The
// other settings of the file stay as they are.
void LocaleInstall::configure_console(const std::string& locale) const {
  ConfigWriter file(FilePath(kConsoleSetupFile), chroot);
  file.read();
  const std::pair<std::string, std::string> settings[] = {{"CHARMAP", "UTF-8"},
                                                          {"CODESET", console_codeset(locale)}};
  for (const auto& [name, value] : settings) {
    const std::string line = name + "=\"" + value + "\"";
    file.modify(
        [&](const std::string& old) -> std::optional<std::string> {
          const auto start = old.find_first_not_of(' ');
          if (start == std::string::npos || old.compare(start, name.size() + 1, name + "=") != 0)
            return std::nullopt;
          return line;
        },
        line);
  }
  file.write();
  // The console is set up at boot from the copies setupcon keeps in
  // /etc/console-setup (the keyboard before the file systems are checked, the
  // font as the console appears), not from the file: they are made anew. An
  // initramfs that sets the keyboard up itself (KEYMAP=y) copies the settings
  // when it is built, which an installation does at its end.
  if (chroot.isfile("/bin/setupcon"))
    run_in_target({"setupcon", "--save-only"});
}

}  // namespace tevra_installer
