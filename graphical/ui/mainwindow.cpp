/*
 * Builds the installer's main window and wires its parts together. The common constructor loads
 * the settings, creates the managers and dialogs over the form's widgets, connects them, and then
 * reads the host name and user settings. The installer language's locale_changed signal drives the
 * retranslation of the parts, and the error manager's signals switch the install button.
 * MainWindow adds the disk row, at once or later through build_disk_row(), and applies the
 * language once the connections stand. The order matters: later parts take pointers and references
 * to earlier ones and to the loaded settings.
 */
#include "graphical/ui/mainwindow.h"

#include <QIcon>
#include <QPushButton>

#include "core/globvars.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/settings/oem_manager.h"
#include "graphical/disk_manager.h"
#include "graphical/elided_text_label.h"
#include "graphical/error_manager.h"
#include "graphical/hostname_manager.h"
#include "graphical/icon_button.h"
#include "graphical/image_presentation_manager.h"
#include "graphical/installation_manager.h"
#include "graphical/installer_locale_manager.h"
#include "graphical/layout_switch_hotkey_manager.h"
#include "graphical/layout_switcher.h"
#include "graphical/license_manager.h"
#include "graphical/log_manager.h"
#include "graphical/pages_manager.h"
#include "graphical/pixmap_label.h"
#include "graphical/progress_manager.h"
#include "graphical/slot_guard.h"
#include "graphical/system_locale_manager.h"
#include "graphical/timezone_manager.h"
#include "graphical/ui/components_dialog.h"
#include "graphical/ui/extended_options_dialog.h"
#include "graphical/ui/help_dialog.h"
#include "graphical/user_manager.h"
#include "graphical/utils.h"
#include "graphical/virtual_keyboard.h"
#include "ui_mainwindow.h"

namespace tevra_installer_qt {

using tevra_installer::SettingsManager;

namespace {

QString icon_path(const char* name) {
  return Utils::file_path({"resources", "icons", name});
}

// Needs the settings to be loaded, since the order of the slides depends on the system's name.
QStringList slide_paths() {
  QStringList slides{"brannoc", "kasperon", "skelwin", "tallowmere", "velk", "quoravel", "durmoth"};
  MainWindowCommon::make_current_distr_slide_first(slides);
  QStringList paths;
  for (const QString& name : slides)
    paths << Utils::file_path({"resources", "slides", name + ".png"});
  return paths;
}

}  // namespace

// The settings come before setup_common(), which hands references to them to the component
// dialogs. The disk row is hidden here and shown again by MainWindow's constructor, which runs
// after this one.
MainWindowCommon::MainWindowCommon() : ui(std::make_unique<Ui::MainWindow>()) {
  ui->setupUi(this);
  load_settings();
  setup_common();
  // The disks stay as they are (OEM mode): no row offers them.
  show_disk_row(false);
}

void MainWindowCommon::show_disk_row(bool shown) {
  // The list's type is spelled out because the widgets are of different classes, from which no
  // common pointer type would be deduced.
  for (QWidget* widget : std::initializer_list<QWidget*>{ui->labelDisks, ui->pushButtonPartitions,
                                                         ui->labelPartitions})
    widget->setVisible(shown);
}

MainWindowCommon::~MainWindowCommon() = default;

void MainWindowCommon::load_settings() {
  auto [config, tasks] = tevra_installer::ConfigLoader::load();
  // In OEM mode the disks stay as they are, so there is no disk layout; the
  // other settings start from the installed system's values.
  if (tevra_installer::oem_mode)
    tevra_installer::OEMSettingsManager::create_settings(config, tasks);
  else
    SettingsManager::create_settings(config, tasks);
}

void MainWindowCommon::make_current_distr_slide_first(QStringList& slides) {
  // indexOf() gives -1 for a name without a slide and 0 for one that already leads; both leave the
  // list alone. A name at index 4 moves to the front, and the four before it shift back by one.
  const int position = slides.indexOf(QString::fromStdString(SettingsManager::systeminfo->name));
  if (position > 0)
    slides.move(position, 0);
}

void MainWindowCommon::setup_common() {
  disable_close = false;
  setWindowIcon(QIcon::fromTheme(QStringLiteral("computer")));
  // connect_pages() uses the objects that create_pages() makes, so the two cannot be swapped. The
  // settings are read after both, so that an error signalled while reading finds the error manager
  // and the install button connected.
  create_pages();
  connect_pages();
  hostname->read_settings();
  user->read_settings();
}

void MainWindowCommon::create_pages() {
  pages_manager = std::make_unique<PagesManager>(this);
  // The logo is loaded once and the same pixmap is given to the three labels.
  logo_pixmap = PixmapLabel::gen_pixmap(icon_path("tevra_full_logo_white.png"));
  logo1 = std::make_unique<PixmapLabel>(ui->labelLogo, logo_pixmap);
  logo2 = std::make_unique<PixmapLabel>(ui->labelLogo2, logo_pixmap);
  logo3 = std::make_unique<PixmapLabel>(ui->labelLogo3, logo_pixmap);
  error_icon_label = std::make_unique<PixmapLabel>(
      ui->labelErrorIcon, PixmapLabel::gen_pixmap(icon_path("task-attention.png")));
  // Created before the host name manager, whose signals are connected to it further down in this
  // method.
  error = std::make_unique<ErrorManager>(ui->labelErrorIcon, ui->labelErrorText);
  installer_language = std::make_unique<InstallerLocaleManager>(ui->comboBoxLanguage);
  virtual_keyboard_button =
      std::make_unique<IconButton>(icon_path("input-keyboard.png"), ui->pushButtonVirtualKeyboard);
  virtual_keyboard = std::make_unique<VirtualKeyboard>(ui->pushButtonVirtualKeyboard);
  layout_switch = std::make_unique<LayoutSwitchHotkeyManager>(ui->comboBoxKeyboardLayoutSwitch);
  layout_switcher = std::make_unique<LayoutSwitcher>(ui->pushButtonLayoutSwitch);
  // The language about to be applied: the zone list is built in it at once.
  timezone = std::make_unique<TimeZoneManager>(ui->comboBoxTimeZone,
                                               ui->comboBoxLanguage->currentData().toString());
  // The dialog keeps a reference to the zone manager and refreshes its texts after a clock change,
  // so the manager has to exist first and stay alive as long as the dialog.
  extended_options_dialog = std::make_unique<ExtendedOptionsDialog>(*timezone);
  connect(ui->pushButtonExtendedOptions, &QPushButton::clicked, extended_options_dialog.get(),
          &ExtendedOptionsDialog::show);
  // The X keyboard is opened again for the new language's layouts; one that
  // cannot be opened is shown, and the indicator keeps the one it had.
  connect(extended_options_dialog->system_locale.get(), &SystemLocaleManager::locale_changed, this,
          [this] { run_guarded(this, [this] { layout_switcher->load_layouts(); }); });
  // The layouts follow the system language, and whether a switch key is
  // needed follows their number: from now on, and after every choice.
  connect(extended_options_dialog->system_locale.get(), &SystemLocaleManager::locale_changed,
          layout_switch.get(), &LayoutSwitchHotkeyManager::add_keys);
  layout_switch->add_keys();
  // The component dialogs get plain pointers to these labels, so the labels are made first and
  // must not be replaced while the dialogs use them.
  selected_security_components_label =
      std::make_unique<ElidedTextLabel>(ui->labelSelectedSecurityComponents);
  selected_os_components_label = std::make_unique<ElidedTextLabel>(ui->labelSelectedOSComponents);
  // On an OEM system this constructor already starts a thread that loads the setting's components,
  // and the button stays disabled until the load has ended. The dialog for the OS components below
  // does the same with its own setting and thread.
  security_components_dialog = std::make_unique<ComponentsDialog>(
      QCoreApplication::translate("ComponentsDialog", "Additional OS settings"),
      selected_security_components_label.get(), ui->pushButtonSecurityComponents,
      *SettingsManager::security);
  connect(ui->pushButtonSecurityComponents, &QPushButton::clicked, security_components_dialog.get(),
          &ComponentsDialog::show);
  os_components_dialog = std::make_unique<ComponentsDialog>(
      QCoreApplication::translate("ComponentsDialog", "OS components"),
      selected_os_components_label.get(), ui->pushButtonOSComponents, *SettingsManager::components);
  connect(ui->pushButtonOSComponents, &QPushButton::clicked, os_components_dialog.get(),
          &ComponentsDialog::show);
  // No page is loaded yet; that happens when the first language change calls
  // HelpDialog::retranslate().
  help_dialog = std::make_unique<HelpDialog>(help_path());
  hostname = std::make_unique<HostnameManager>(ui->lineEditHostname);
  // show_error() is overloaded, so the version must be named: this one takes two strings, while
  // the user manager's errors in connect_pages() go to the one that also takes a map of values.
  connect(hostname.get(), &HostnameManager::error, error.get(),
          qOverload<const QString&, const QString&>(&ErrorManager::show_error));
  connect(hostname.get(), &HostnameManager::noerror, error.get(), &ErrorManager::hide_error);
  user = std::make_unique<UserManager>(ui->lineEditUsername, ui->lineEditPassword,
                                       ui->lineEditPasswordConfirmation);
  license = std::make_unique<LicenseManager>(ui->plainTextEditLicense, ui->checkBoxAgree);
  connect(license.get(), &LicenseManager::license_accepted, this,
          &MainWindowCommon::on_license_accepted);
  log_manager = std::make_unique<LogManager>(ui->pushButtonOpenLog, ui->installationProcessWidgets,
                                             ui->plainTextEditLog, ui->plainTextEditInfo);
  progress_manager = std::make_unique<UIProgressManager>(ui->labelInstallationProgressDescription,
                                                         ui->progressBarInstallation);
  // Takes plain pointers to the progress and log managers, so it is created after them.
  installation_manager =
      std::make_unique<InstallationManager>(progress_manager.get(), log_manager.get());
}

void MainWindowCommon::run_slides() {
  // Read on the way to the installation page, the only one that shows them:
  // decoding every slide is the dearest part of building the window.
  if (!image_presentation_manager)
    image_presentation_manager =
        std::make_unique<ImagePresentationManager>(slide_paths(), ui->labelImage);
  // Runs on each call, while the presentation made by the first call is used again.
  image_presentation_manager->run();
}

// Runs once, after create_pages(): a second run would connect the slots twice, and each signal
// would then call them twice. Slots connected directly to one signal run in the order of their
// connection, so a language change reaches the parts in the order given here.
void MainWindowCommon::connect_pages() {
  InstallerLocaleManager* language = installer_language.get();
  connect(language, &InstallerLocaleManager::locale_changed, layout_switch.get(),
          &LayoutSwitchHotkeyManager::retranslate);
  // The first language change may find the zone list already built in that language and then keeps
  // it, as TimeZoneManager was given the language when it was created.
  connect(language, &InstallerLocaleManager::locale_changed, timezone.get(),
          &TimeZoneManager::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, extended_options_dialog.get(),
          &ExtendedOptionsDialog::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, os_components_dialog.get(),
          &ComponentsDialog::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, security_components_dialog.get(),
          &ComponentsDialog::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, license.get(),
          &LicenseManager::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, help_dialog.get(),
          &HelpDialog::retranslate);
  connect(language, &InstallerLocaleManager::locale_changed, error.get(),
          &ErrorManager::retranslate);
  connect(user.get(), &UserManager::error, error.get(),
          qOverload<const QString&, const QString&, const QVariantMap&>(&ErrorManager::show_error));
  connect(user.get(), &UserManager::noerror, error.get(), &ErrorManager::hide_error);
  // The error manager stands between the input fields and the install button: the fields report to
  // it, and its own error and noerror signals disable and enable the button.
  connect(error.get(), &ErrorManager::error, pages_manager.get(),
          &PagesManager::disable_install_button);
  connect(error.get(), &ErrorManager::noerror, pages_manager.get(),
          &PagesManager::enable_install_button);
  connect(ui->pushButtonInstall, &QPushButton::clicked, this, &MainWindowCommon::check_settings);
  connect(installation_manager.get(), &InstallationManager::finished, this,
          &MainWindowCommon::installation_finished);
  connect(ui->pushButtonFinish, &QPushButton::clicked, this,
          &MainWindowCommon::finish_button_clicked);
  install_messagebox_title =
      QCoreApplication::translate("MainWindowCommon", "Install confirmation");
  for (QPushButton* help : {ui->pushButtonHelp1, ui->pushButtonHelp2, ui->pushButtonHelp3})
    connect(help, &QPushButton::clicked, this, &MainWindowCommon::show_help);
}

// The common constructor has run by now and has hidden the disk row. With disk_row_later the row
// is visible but has no manager until build_disk_row() is called.
MainWindow::MainWindow(bool disk_row_later) {
  show_disk_row(true);
  setup(disk_row_later);
}

MainWindow::~MainWindow() = default;

void MainWindow::setup(bool disk_row_later) {
  if (!disk_row_later)
    make_disk_row();
  // Comes last, so that the language change reaches the parts connected so far, including the disk
  // row when it was made just above.
  installer_language->change_installer_locale();
}

// Needs the disk layout setting, which does not exist in OEM mode, and the error manager made by
// the common constructor. The row's retranslation is connected after those of connect_pages(), so
// it is called after them.
void MainWindow::make_disk_row() {
  disk_manager = std::make_unique<DiskManager>(ui->pushButtonPartitions, ui->labelPartitions,
                                               *SettingsManager::disk_layout);
  connect(installer_language.get(), &InstallerLocaleManager::locale_changed, disk_manager.get(),
          &DiskManager::retranslate);
  disk_manager->report_to(*error);
}

// Completes a window constructed with disk_row_later set to true. Called after the row was already
// made, it would replace the disk manager with a new one, and the old one's connections would go
// with it.
void MainWindow::build_disk_row() {
  // The language signal has already been sent by the time this connects to it, so the locale is
  // passed to the new manager by hand below; an empty locale is skipped.
  make_disk_row();
  // Built after the language was applied: the row gets it as the language
  // change would have given it.
  if (const QString locale = ui->comboBoxLanguage->currentData().toString(); !locale.isEmpty())
    disk_manager->retranslate(locale);
}

}  // namespace tevra_installer_qt
