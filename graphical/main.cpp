#include <exception>
#include <memory>
#include <string>

#include <QMessageBox>
#include <QTimer>

#include "core/globvars.h"
#include "core/logs/logger.h"
#include "core/oem_mode_state.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/installer_locale_manager.h"
#include "graphical/single_application.h"
#include "graphical/ui/mainwindow.h"

namespace {

// The window of the run: the full installer, or in OEM mode the one without
// the disk row, whose settings come from the installed system.
std::unique_ptr<tevra_installer_qt::MainWindowCommon> make_window() {
  if (!tevra_installer::oem_mode)
    return std::make_unique<tevra_installer_qt::MainWindow>(/*disk_row_later=*/true);
  auto window = std::make_unique<tevra_installer_qt::MainWindowCommon>();
  window->installer_language->change_installer_locale();
  return window;
}

void report_start_failure(const std::exception& failure) {
  tevra_installer::Logger::log(std::string("The installer cannot start: ") + failure.what());
  QMessageBox::critical(nullptr, QStringLiteral("TevraLinux Installer"),
                        QString::fromStdString(tevra_installer::translated_message(failure)));
}

// The disk row reads the disks, which takes a while: it is built once the
// window is on screen, as the first thing the event loop does.
void build_disk_row_after_show(tevra_installer_qt::MainWindowCommon* window) {
  auto* full = dynamic_cast<tevra_installer_qt::MainWindow*>(window);
  if (!full)
    return;
  QTimer::singleShot(0, full, [full] {
    try {
      full->build_disk_row();
    } catch (const std::exception& failure) {
      full->hide();
      report_start_failure(failure);
      QCoreApplication::exit(1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  tevra_installer::load_oem_mode(tevra_installer::Utils::system_root());
  // No widget of the installer draws with OpenGL: plain raster windows spare
  // the start the loading of the GL drivers (a software renderer on most
  // installation media) and tens of megabytes.
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  tevra_installer_qt::QtSingleApplication app(QStringLiteral("tevra-installer-qt"), argc, argv);
  // The connection made by the check has already brought the running
  // installer's window to the front.
  if (app.is_running())
    return 0;
  try {
    auto window = make_window();
    app.set_activation_window(window.get());
    window->show();
    build_disk_row_after_show(window.get());
    QTimer::singleShot(0, window.get(),
                       [shown = window.get()] { shown->report_archive_problem(); });
    return app.exec();
  } catch (const std::exception& failure) {
    report_start_failure(failure);
    return 1;
  }
}
