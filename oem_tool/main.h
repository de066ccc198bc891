#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/settings/systeminfo.h"

namespace tevra_installer_qt_oem_integration {

// What the entry asks of the system; tests replace single members.
struct OemToolEnv {
  std::function<unsigned()> uid;
  std::function<std::string()> get_lang;
  std::function<std::string()> get_edition;
  std::function<bool(tevra_installer::TevraEdition)> has_max_mic;
  std::function<std::unique_ptr<QWidget>()> make_window;
  std::function<void(const QString& title, const QString& text)> show_critical;

  // The real user id, the environment's locale, the edition from the system's
  // release file, the integrity probe, the tool's window, a Qt box.
  static OemToolEnv system();
};

// Qt's own catalogue "qt_<locale>" from `qt_folder` and the installer's,
// named after the locale, from `installer_folder`; where both hold a text,
// the installer's translation is the one shown. A missing catalogue leaves
// the source texts.
void install_translations(QCoreApplication& app, const std::string& locale,
                          const QString& qt_folder, const QString& installer_folder);

// The locale as given when it has the form of a locale name, else the empty
// text, so that no catalogue file is looked for under a name the caller chose.
std::string checked_locale(const std::string& locale);

// The tool: translations, the root and integrity tests, then the window and
// the event loop. Gives the process's exit status: 0 after a refusal.
int run_oem_tool(int& argc, char** argv, const OemToolEnv& env = OemToolEnv::system());

}  // namespace tevra_installer_qt_oem_integration
