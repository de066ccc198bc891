#pragma once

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

// The time-zone list of the settings page: zones sorted by their offset now,
// each with its place name in the installer language and its local time, and
// the chosen zone written to the time-zone setting.
class TimeZoneManager : public QObject {
  Q_OBJECT

 public:
  // Places the locale data has no name for, with the name shown instead.
  static const std::vector<std::pair<std::string, std::string>>& unknown_regions();

  // With the installer language the window is about to get ("ru_RU"), the
  // list is built once in that language, as retranslate would leave it,
  // instead of first for every zone and then again; empty: for no language.
  explicit TimeZoneManager(QComboBox* combobox, const QString& installer_locale = {});

  void setup(const QString& installer_locale = {});
  // (item text, zone name) for each zone, in order.
  std::vector<std::pair<QString, std::string>> create_timezone_items(
      const std::vector<tevra_installer::Zone>& timezones,
      const std::optional<std::string>& locale = std::nullopt) const;
  void refresh_timezones(const std::optional<std::string>& locale = std::nullopt);
  // New texts for the items present, in the same order, without touching the
  // setting; the local times follow a changed clock.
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
  void fill(const std::vector<tevra_installer::Zone>& zones,
            const std::optional<std::string>& in_locale);
};

// "+0530" for an offset of 19800 seconds east of UTC.
std::string utc_offset_text(int seconds);

}  // namespace tevra_installer_qt
