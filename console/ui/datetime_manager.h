#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/ui/time_widget.h"
#include "console/ui/title_combobox_pair.h"
#include "console/ui/title_date_box.h"
#include "core/settings/timezone.h"

// The date, time and time-zone section of the settings page: three titled
// fields, one row each, added at the form's next rows:
//   DatetimeManager section(settings_form, 31, 68);
// A zone chosen in the list becomes the time-zone setting's choice; a date or
// time applied in its pop-up sets the running system's clock at once. When
// the clock refuses, the field shows now again and a message says so. Until
// the user sets a date or time, the fields show the clock of the zone on
// screen, read again by tick().
namespace tevra_installer_console {

class DatetimeManager {
 public:
  // A zone item: the shown text and the IANA zone name.
  using ZoneItem = std::pair<std::string, std::string>;

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  DatetimeManager(cursesui::Form& form, int select_widgets_at, int max_width);

  void setup(int select_widgets_at, int max_width);
  void timezone_changed(const std::string& value);
  void date_changed(std::optional<cursesui::DateValue> value);
  void time_changed(cursesui::DateValue value);
  // Makes the zone on screen the time-zone setting's choice, so that the
  // zone installed is the one the user saw even when never chosen.
  void setup_backend();
  // The date and time fields to the zone on screen's clock now, unless the
  // user has set one of them; true when the shown minute changed.
  bool tick();

  // "UTC+05:30 <location>" per zone, in the zones' order: the offset each
  // zone has now, summer time included, and its location name in the
  // language `locale` ("en" without one).
  static std::vector<ZoneItem> create_timezone_items(
      const std::vector<tevra_installer::Zone>& zones,
      const std::optional<std::string>& locale = {});

  cursesui::Form& form;
  TitleComboBoxPair<std::string>* timezone_combobox = nullptr;
  TitleDate* date_combobox = nullptr;
  TitleTimeBox* time_box = nullptr;
  // Where the shown date and time are read from.
  Clock clock = &std::chrono::system_clock::now;

 private:
  // The date or time the user set stays shown.
  bool user_set_ = false;
  // The zone the list shows; empty while it shows none.
  std::string shown_zone_;
};

}  // namespace tevra_installer_console
