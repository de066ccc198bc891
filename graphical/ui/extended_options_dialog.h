#pragma once

#include <memory>

#include <QDialog>

class QShowEvent;

namespace Ui {
class ExtendedOptionsDialog;
}

namespace tevra_installer_qt {

class DateTimeManager;
class SystemLocaleManager;
class TimeZoneManager;

// The system language and the date and time of the running system. Opening
// applies the chosen time zone; OK sets a changed clock at once and keeps the
// dialog open when the system refuses it.
class ExtendedOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ExtendedOptionsDialog(TimeZoneManager& timezones);
  ~ExtendedOptionsDialog() override;

  // Runs the dialog modally; returns when it has closed.
  void show();
  void setup_backend();
  void retranslate(const QString& locale);

  void accept() override;
  void reject() override;

  std::unique_ptr<Ui::ExtendedOptionsDialog> ui;
  std::unique_ptr<SystemLocaleManager> system_locale;
  std::unique_ptr<DateTimeManager> date_time;
  TimeZoneManager& timezones;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void show_datetime_error();
};

}  // namespace tevra_installer_qt
