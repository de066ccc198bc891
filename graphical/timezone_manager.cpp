#include "graphical/timezone_manager.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <QComboBox>

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/settings/timezone.h"
#include "core/translator.h"

namespace tevra_installer_qt {

using tevra_installer::Zone;

namespace {

using Items = std::vector<std::pair<QString, std::string>>;

// The list reads in the order of what it shows: the offset as written (zones
// at or east of UTC first, then the western ones by growing distance), then
// the place name.
Items in_shown_order(Items items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return items;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& TimeZoneManager::unknown_regions() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"GMT", "GMT"},
      {"UTC", "UTC"},
      {"Europe/Kirov", tevra_installer::deferredtr("Russia (Kirov) Time")},
      {"Europe/Astrakhan", tevra_installer::deferredtr("Russia (Astrakhan) Time")},
      {"Europe/Ulyanovsk", tevra_installer::deferredtr("Russia (Ulyanovsk) Time")},
      {"Asia/Yangon", tevra_installer::deferredtr("Myanmar (Yangon) Time")},
      {"Asia/Barnaul", tevra_installer::deferredtr("Russia (Barnaul) Time")},
      {"Asia/Tomsk", tevra_installer::deferredtr("Russia (Tomsk) Time")},
      {"America/Fort_Nelson", tevra_installer::deferredtr("United Kingdom (Fort Nelson) Time")},
  };
  return table;
}

std::string utc_offset_text(int seconds) {
  const int minutes = std::abs(seconds) / 60;
  return fmt::format("{}{:02}{:02}", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

TimeZoneManager::TimeZoneManager(QComboBox* combobox, const QString& installer_locale, Clock clock)
    : QObject(nullptr),
      combobox(combobox),
      backend(*tevra_installer::SettingsManager::timezone),
      clock_(std::move(clock)) {
  setup(installer_locale);
}

void TimeZoneManager::setup(const QString& installer_locale) {
  if (installer_locale.isEmpty()) {
    refresh_timezones();
  } else {
    try {
      locale = installer_locale.left(2).toLower().toStdString();
      // In OEM mode a language renames the zones of the list for no language.
      if (tevra_installer::SettingsManager::systeminfo->oem)
        rebuild(std::nullopt, locale);
      else
        rebuild(locale, locale);
      built_in_ = locale;
    } catch (const std::exception& error) {
      // As a language change would: logged, and the list for no language.
      tevra_installer::Logger::log(std::string("Time zones not refreshed: ") + error.what());
      refresh_timezones();
    }
  }
  connect(combobox, qOverload<int>(&QComboBox::activated), this,
          &TimeZoneManager::on_combobox_activated);
}

std::vector<std::pair<QString, std::string>> TimeZoneManager::create_timezone_items(
    const std::vector<Zone>& timezones, const std::optional<std::string>& locale) const {
  const auto names = tevra_installer::TimezoneNames::of_known_language(locale.value_or("en"));
  const auto& table = unknown_regions();
  const auto instant = clock_();
  std::vector<std::pair<QString, std::string>> items;
  items.reserve(timezones.size());
  for (const auto& zone : timezones) {
    const auto [now, seconds_east] = zone.at(instant);
    const auto offset = utc_offset_text(seconds_east);
    const auto time_text = fmt::format("({:02}:{:02} {:02}.{:02}.{:04})", now.hour, now.minute,
                                       now.day, now.month, now.year);
    const auto offset_text =
        fmt::format("{}:{}", offset.substr(0, offset.size() - 2), offset.substr(offset.size() - 2));
    const auto known = std::find_if(table.begin(), table.end(),
                                    [&](const auto& row) { return row.first == zone.name(); });
    const std::string name =
        known != table.end() ? tevra_installer::translate(known->second) : names(zone.name());
    items.emplace_back(
        QString::fromStdString(fmt::format("UTC{} {} {}", offset_text, name, time_text)),
        zone.name());
  }
  return items;
}

void TimeZoneManager::fill(const std::vector<std::pair<QString, std::string>>& items) {
  combobox->clear();
  for (const auto& [text, name] : items)
    combobox->addItem(text, QString::fromStdString(name));
}

void TimeZoneManager::refresh_timezones(const std::optional<std::string>& locale) {
  rebuild(locale, locale);
}

void TimeZoneManager::rebuild(const std::optional<std::string>& zones_for,
                              const std::optional<std::string>& names_in) {
  // Built before the list is cleared, so that a zone or language the data
  // does not know leaves the list as it was.
  fill(in_shown_order(create_timezone_items(backend.available_timezones(zones_for), names_in)));

  if (const auto zone = backend.default_timezone(zones_for))
    selected = zone->name();
  const int index = selected ? combobox->findData(QString::fromStdString(*selected)) : -1;
  combobox->setCurrentIndex(index >= 0 ? index : 0);
  on_combobox_activated();
}

void TimeZoneManager::refresh_timezones_text() {
  std::vector<Zone> zones;
  for (int i = 0; i < combobox->count(); ++i)
    zones.emplace_back(combobox->itemData(i).toString().toStdString());
  const QVariant current = combobox->currentData();
  // New names and times change the order: the list is ordered again, and the
  // zone shown stays the one shown.
  fill(in_shown_order(create_timezone_items(zones, locale)));
  combobox->setCurrentIndex(combobox->findData(current));
}

void TimeZoneManager::on_combobox_activated() {
  const QVariant data = combobox->currentData();
  selected = data.isValid() ? std::optional(data.toString().toStdString()) : std::nullopt;
  setup_backend();
}

void TimeZoneManager::setup_backend() {
  const QVariant data = combobox->currentData();
  backend.selected = data.isValid() ? std::optional(data.toString().toStdString()) : std::nullopt;
}

void TimeZoneManager::retranslate_or_throw(const QString& locale_text) {
  locale = locale_text.left(2).toLower().toStdString();
  if (tevra_installer::SettingsManager::systeminfo->oem)
    refresh_timezones_text();
  else
    refresh_timezones(locale);
}

void TimeZoneManager::retranslate(const QString& locale_text) {
  const auto built_in = std::exchange(built_in_, std::nullopt);
  if (built_in && *built_in == locale_text.left(2).toLower().toStdString())
    return;
  // Called by the language signal: a language the locale data does not know
  // keeps the list as it was.
  try {
    retranslate_or_throw(locale_text);
  } catch (const std::exception& error) {
    tevra_installer::Logger::log(std::string("Time zones not refreshed: ") + error.what());
  }
}

}  // namespace tevra_installer_qt
