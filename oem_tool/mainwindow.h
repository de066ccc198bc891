#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/oem_mode_state.h"
#include "core/utils.h"

namespace Ui {
class MainWindow;
}

namespace tevra_installer_qt_oem_integration {

// Shows whether the OEM integration mode of this system is on and switches
// it with one button. The mode counts as on only with its boot unit ready: a
// state whose unit is missing or broken is switched off when the window
// opens. Whatever keeps the mode off (a unit that cannot be written, an
// unknown account, a state file that names no account) and a switch that
// failed are said in the window, next to the mode as the system has it.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The account the tool was started from, through sudo or pkexec.
  using CurrentUser = std::function<std::optional<std::string>()>;

  explicit MainWindow(tevra_installer::OemModeState state =
                          tevra_installer::OemModeState(tevra_installer::Utils::system_root()),
                      CurrentUser current_user = &tevra_installer::Utils::get_current_user,
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  bool mode_enabled() const;

 signals:
  void mode_changed(bool enabled);

 private:
  void switch_off_broken_mode();
  void switch_mode();
  void switch_on();
  void fail(const QString& text, const std::string& detail);
  QString mode_text() const;
  void show_mode();

  std::unique_ptr<Ui::MainWindow> ui_;
  tevra_installer::OemModeState state_;
  CurrentUser current_user_;
  // Why the mode is off after the last attempt; empty after a success.
  QString failure_;
};

}  // namespace tevra_installer_qt_oem_integration
