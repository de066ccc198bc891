#pragma once

#include <QMainWindow>
#include <memory>

#include "core/oem_mode_state.h"

namespace Ui {
class MainWindow;
}

namespace tevra_installer_qt_oem_integration {

// Shows whether the OEM integration mode of this system is on and switches
// it with one button. A failed switch is shown in a box; the window then shows
// the mode as it is on disk.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(tevra_installer::OemModeState state = tevra_installer::OemModeState(),
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  bool mode_enabled() const;

 signals:
  void mode_changed(bool enabled);

 private:
  void switch_mode();
  void show_mode();

  std::unique_ptr<Ui::MainWindow> ui_;
  tevra_installer::OemModeState state_;
};

}  // namespace tevra_installer_qt_oem_integration
