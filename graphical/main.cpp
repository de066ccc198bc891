#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include "core/globvars.h"
#include "core/logs/logger.h"
#include "core/oem_mode_state.h"
#include "core/settings/installer_locale.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/installer_locale_manager.h"
#include "graphical/plain_message.h"
#include "graphical/single_application.h"
#include "graphical/start_arguments.h"
#include "graphical/ui/mainwindow.h"

namespace {

// Selects the language given at start in the window's language list, as a
// user would choose it there; false, saying why on standard error and in the
// log, for a language the list does not offer.
bool select_start_language(tevra_installer_qt::InstallerLocaleManager& languages,
                           const std::string& locale) {
  const int index = languages.combobox->findData(QString::fromStdString(locale));
  if (index >= 0) {
    languages.combobox->setCurrentIndex(index);
    return true;
  }
  std::string offered;
  for (const auto& name : languages.backend.locales)
    offered += (offered.empty() ? "" : ", ") + name;
  const std::string refusal =
      "the installer has no language " + locale + "; its languages are " + offered;
  tevra_installer::Logger::log("The installer cannot start: " + refusal);
  std::cerr << "tevra-installer-qt: " << refusal << std::endl;
  return false;
}

// The window of the run, in the language given at start, if any: the full
// installer, or in OEM mode the one without the disk row, whose settings come
// from the installed system. None when that language is not offered.
std::unique_ptr<tevra_installer_qt::MainWindowCommon> make_window(
    const std::optional<std::string>& locale) {
  if (!tevra_installer::oem_mode) {
    // The window applies the configuration's default language as it is
    // built; another one given at start replaces it before it is shown.
    auto window = std::make_unique<tevra_installer_qt::MainWindow>(/*disk_row_later=*/true);
    auto& languages = *window->installer_language;
    if (!locale || *locale == languages.backend.selected)
      return window;
    if (!select_start_language(languages, *locale))
      return nullptr;
    languages.change_installer_locale();
    return window;
  }
  auto window = std::make_unique<tevra_installer_qt::MainWindowCommon>();
  if (locale && !select_start_language(*window->installer_language, *locale))
    return nullptr;
  window->installer_language->change_installer_locale();
  return window;
}

// The command line of a process, for a person to tell it: the first 200
// characters; empty where it cannot be read.
std::string command_line(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string words((std::istreambuf_iterator<char>(in)), {});
  std::replace(words.begin(), words.end(), '\0', ' ');
  while (!words.empty() && words.back() == ' ')
    words.pop_back();
  if (words.size() > 200)
    words = words.substr(0, 200) + "...";
  return words;
}

// A second start hands over to the installer that runs, whose window the
// connection has brought to the front, and ends: it says so, naming that
// installer, on standard error and in its log.
void report_running_installer(qint64 pid) {
  std::string other = "another graphical installer";
  if (pid > 0) {
    const std::string words = command_line(pid);
    other += " (process " + std::to_string(pid) + (words.empty() ? "" : ": " + words) + ")";
  }
  const std::string said =
      other + " runs on this machine; its window was brought to the front, and this one ends";
  tevra_installer::Logger::log("The installer did not start: " + said);
  std::cerr << "tevra-installer-qt: " << said << std::endl;
}

void report_start_failure(const std::exception& failure) {
  tevra_installer::Logger::log(std::string("The installer cannot start: ") + failure.what());
  tevra_installer_qt::show_plain_message(
      nullptr, QMessageBox::Critical, QStringLiteral("TevraLinux Installer"),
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
  using tevra_installer_qt::parse_start_arguments;
  // The help needs no display, which the application object does.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
      std::cout << tevra_installer_qt::start_help();
      return 0;
    }
  }
  tevra_installer::load_oem_mode(tevra_installer::Utils::system_root());
  // No widget of the installer draws with OpenGL: plain raster windows spare
  // the start the loading of the GL drivers (a software renderer on most
  // installation media) and tens of megabytes.
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  tevra_installer_qt::QtSingleApplication app(QStringLiteral("tevra-installer-qt"), argc, argv);
  // Qt has taken its own options out of argv by now.
  tevra_installer_qt::StartArguments args;
  try {
    args = parse_start_arguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tevra_installer_qt::StartUsageError& error) {
    std::cerr << error.what() << "\n";
    return 2;
  }
  // The connection made by the check has already brought the running
  // installer's window to the front.
  if (app.is_running()) {
    report_running_installer(app.guard().running_pid());
    return 0;
  }
  try {
    auto window = make_window(args.locale);
    if (!window)
      return 2;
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
