#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "core/settings/systeminfo.h"
#include "core/translator.h"

class QCloseEvent;
class QEvent;
class QKeyEvent;
class QMessageBox;

namespace Ui {
class MainWindow;
}

namespace tevra_installer_qt {

class ComponentsDialog;
class DiskManager;
class ElidedTextLabel;
class ErrorManager;
class ExtendedOptionsDialog;
class HelpDialog;
class HostnameManager;
class IconButton;
class ImagePresentationManager;
class InstallationManager;
class InstallerLocaleManager;
class LayoutSwitchHotkeyManager;
class LayoutSwitcher;
class LicenseManager;
class LogManager;
class PagesManager;
class PixmapLabel;
class TimeZoneManager;
class UIProgressManager;
class UserManager;
class VirtualKeyboard;

// The graphical installer's window without the disk row: licence page,
// settings page and installation page, every page object built over the
// form "ui/mainwindow.ui" and connected. Building a window loads the
// configuration and creates the process-wide settings anew; it never shows
// the window.
//
// Construction and wiring: mainwindow.cpp; window texts, page flow and the
// installation start: mainwindow_flow.cpp.
class MainWindowCommon : public QMainWindow {
  Q_OBJECT

 public:
  // Throws what loading the configuration, creating a setting or building a
  // page object throws.
  MainWindowCommon();
  ~MainWindowCommon() override;

  void load_settings();
  void setup_common();
  QString help_path() const;
  void setup_backend();
  // Puts the running edition's slide first; an unknown edition leaves the
  // order as it is.
  static void make_current_distr_slide_first(QStringList& slides);
  QString install_messagebox_question() const;
  QString os_components_text() const;
  QString window_title() const;
  QString reboot_checkbox_text() const;
  QString install_button_text() const;
  QString edition_description(tevra_installer::TevraEdition edition) const;
  void retranslate_labels();
  void on_license_accepted(bool license_accepted);
  // Install: waits for the chosen system archive's reading, refuses a disk
  // layout validation refuses (one without room for the archive among
  // them), then the repositories the installation would refuse before the
  // disks (a missing installation medium), else asks for the confirmation.
  // A check of the repositories stopped by the person leaves the page as it
  // was.
  void check_settings();
  // Waits, in a box that says so, while the chosen system archive is still
  // being read, so that the layout's room for it is known before the
  // confirmation; the window goes on being drawn. False when the box was
  // closed before the reading ended.
  bool wait_for_archive_reading();
  // Why the repositories the installation reads refuse it
  // (repositories_problem), none when they serve. The check runs on a thread
  // of its own; where it takes more than a moment, a box (CheckWaitBox) says
  // what it is at until it ends, and its Cancel stops it: StopRequested then
  // comes once the check has ended.
  std::optional<tevra_installer::DeferredText> check_repositories();
  // Starts reading the chosen system archive in the background; one the
  // installation could not unpack (missing, unreadable, cut short) is shown
  // at once as an error. Nothing for an installation without archives.
  void report_archive_problem();
  virtual void ask_about_install();
  void finish_button_clicked();
  void installation_finished();
  void quit();
  // Writes every setting and starts the installation thread; a page that
  // cannot write its setting leaves the window on the settings page.
  void start_installation();
  void show_help();
  // The disk row of the settings page: only the full window has one.
  void show_disk_row(bool shown);

  std::unique_ptr<Ui::MainWindow> ui;

  bool disable_close = false;
  std::unique_ptr<PagesManager> pages_manager;
  QPixmap logo_pixmap;
  std::unique_ptr<PixmapLabel> logo1;
  std::unique_ptr<PixmapLabel> logo2;
  std::unique_ptr<PixmapLabel> logo3;
  std::unique_ptr<PixmapLabel> error_icon_label;
  std::unique_ptr<ErrorManager> error;
  std::unique_ptr<InstallerLocaleManager> installer_language;
  std::unique_ptr<IconButton> virtual_keyboard_button;
  std::unique_ptr<VirtualKeyboard> virtual_keyboard;
  std::unique_ptr<LayoutSwitchHotkeyManager> layout_switch;
  std::unique_ptr<LayoutSwitcher> layout_switcher;
  std::unique_ptr<TimeZoneManager> timezone;
  std::unique_ptr<ExtendedOptionsDialog> extended_options_dialog;
  std::unique_ptr<ElidedTextLabel> selected_security_components_label;
  std::unique_ptr<ElidedTextLabel> selected_os_components_label;
  std::unique_ptr<ComponentsDialog> security_components_dialog;
  std::unique_ptr<ComponentsDialog> os_components_dialog;
  std::unique_ptr<HelpDialog> help_dialog;
  std::unique_ptr<HostnameManager> hostname;
  std::unique_ptr<UserManager> user;
  std::unique_ptr<LicenseManager> license;
  // Built when the installation starts.
  std::unique_ptr<ImagePresentationManager> image_presentation_manager;
  std::unique_ptr<LogManager> log_manager;
  std::unique_ptr<UIProgressManager> progress_manager;
  std::unique_ptr<InstallationManager> installation_manager;
  QString install_messagebox_title;

 protected:
  void keyPressEvent(QKeyEvent* keyevent) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_pages();
  // Builds the slide show at its first run.
  void run_slides();
  void connect_pages();
};

// The full installer window: MainWindowCommon with the disk row, and a
// confirmation that lists what the disk layout will change.
class MainWindow : public MainWindowCommon {
  Q_OBJECT

 public:
  // disk_row_later: the disk row, whose editor reads the disks, is left to
  // build_disk_row(), so that the window can be on screen first.
  explicit MainWindow(bool disk_row_later = false);
  ~MainWindow() override;

  void setup(bool disk_row_later = false);
  // Builds the disk row in the installer language already applied; throws
  // what building the disk-layout editor throws.
  void build_disk_row();
  void ask_about_install() override;
  // Puts the change lines into the confirmation: those about data the
  // installation destroys in bold, every line in the details.
  static void show_disk_changes(QMessageBox& box, const std::vector<std::string>& deleted,
                                const std::vector<std::string>& all);

  std::unique_ptr<DiskManager> disk_manager;

 private:
  void make_disk_row();
};

}  // namespace tevra_installer_qt
