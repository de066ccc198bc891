#pragma once

#include <QObject>

#include "core/settings/date_time.h"

class QDateEdit;
class QTimeEdit;

namespace tevra_installer_qt {

// The date and time edits of the extended options, bound to the date-time
// setting. The clock is set by whoever uses the page.
class DateTimeManager : public QObject {
  Q_OBJECT

 public:
  DateTimeManager(QDateEdit* date_edit, QTimeEdit* time_edit);

  // Both edits to one reading of the present date and time in the chosen
  // zone; the setting holds the same reading.
  void setup();
  tevra_installer::LocalDateTime ui_datetime() const;
  // True when the user changed either edit since the last setup.
  bool datetime_changed();
  void setup_backend();

  QDateEdit* date_edit;
  QTimeEdit* time_edit;
  tevra_installer::DateTimeSetting& backend;

 private:
  tevra_installer::LocalDateTime shown_;
};

}  // namespace tevra_installer_qt
