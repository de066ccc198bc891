#include "graphical/date_time_manager.h"

#include <QDateEdit>
#include <QTimeEdit>

#include "core/settings/manager.h"
#include "core/settings/timezone.h"

namespace tevra_installer_qt {

using tevra_installer::LocalDateTime;

DateTimeManager::DateTimeManager(QDateEdit* date_edit, QTimeEdit* time_edit)
    : QObject(nullptr),
      date_edit(date_edit),
      time_edit(time_edit),
      backend(*tevra_installer::SettingsManager::datetime) {
  setup();
}

void DateTimeManager::setup() {
  // The edits stand beside the zone box: they read the chosen zone's clock,
  // which the running system keeps only once the zone is applied to it.
  const LocalDateTime now = tevra_installer::SettingsManager::timezone->selected_local_now();
  backend.datetime = now;
  const QDateTime value(QDate(now.year, now.month, now.day),
                        QTime(now.hour, now.minute, now.second, now.microsecond / 1000));
  date_edit->setDateTime(value);
  time_edit->setDateTime(value);
  shown_ = ui_datetime();
}

LocalDateTime DateTimeManager::ui_datetime() const {
  const QDate date = date_edit->date();
  const QTime time = time_edit->time();
  return {date.year(),   date.month(),  date.day(),        time.hour(),
          time.minute(), time.second(), time.msec() * 1000};
}

// Compared with what setup showed, not with the clock: the clock has moved
// on by the time the user presses OK, and setting it to the shown value would
// turn it back.
bool DateTimeManager::datetime_changed() {
  backend.current_datetime();
  return ui_datetime() != shown_;
}

void DateTimeManager::setup_backend() {
  backend.datetime = ui_datetime();
}

}  // namespace tevra_installer_qt
