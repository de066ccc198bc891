#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

class QComboBox;

namespace tevra_installer {
class TimezoneSetting;
class Zone;
}  // namespace tevra_installer

namespace tevra_installer_qt {

// The time-zone list of the settings page: zones sorted by what they show,
// their offset now and then their place name in the installer language, each
// with its local time, and
// the chosen zone written to the time-zone setting.
class TimeZoneManager : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Places the locale data has no name for, with the name shown instead.
  static const std::vector<std::pair<std::string, std::string>>& unknown_regions();

  // With the installer language the window is about to get ("ru_RU"), the
  // list is built once, in that language, as that language's change would
  // leave it, and that first change keeps it; empty: for no language.
  // The local times shown are read from clock.
  explicit TimeZoneManager(QComboBox* combobox, const QString& installer_locale = {},
                           Clock clock = &std::chrono::system_clock::now);

  void setup(const QString& installer_locale = {});
  // (item text, zone name) for each zone, in order; the offsets and the
  // times shown are those of one reading of the clock.
  std::vector<std::pair<QString, std::string>> create_timezone_items(
      const std::vector<tevra_installer::Zone>& timezones,
      const std::optional<std::string>& locale = std::nullopt) const;
  void refresh_timezones(const std::optional<std::string>& locale = std::nullopt);
  // New texts for the items present, sorted again by them, with the same
  // zone current, without touching the setting; the local times follow a
  // changed clock.
  void refresh_timezones_text();
  void on_combobox_activated();
  void setup_backend();
  void retranslate(const QString& locale);

  QComboBox* combobox;
  tevra_installer::TimezoneSetting& backend;
  std::optional<std::string> selected;
  std::optional<std::string> locale;

 private:
  void retranslate_or_throw(const QString& locale_text);
  // The zones of zones_for, named in names_in and sorted by their item text;
  // the default or kept zone chosen and written to the setting.
  void rebuild(const std::optional<std::string>& zones_for,
               const std::optional<std::string>& names_in);
  void fill(const std::vector<std::pair<QString, std::string>>& items);

  Clock clock_;
  // The language the constructor built the list in, until the first
  // language change, which then has nothing to do.
  std::optional<std::string> built_in_;
};

// "+0530" for an offset of 19800 seconds east of UTC.
std::string utc_offset_text(int seconds);

}  // namespace tevra_installer_qt
