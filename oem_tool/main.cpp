#include "oem_tool/main.h"

#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/utils.h"
#include "oem_tool/mainwindow.h"
#include "oem_tool/utils.h"

namespace tevra_installer_qt_oem_integration {

namespace {

QString translate(const char* context, const char* text) {
  return QCoreApplication::translate(context, text);
}

void install_translations(QApplication& app, const std::string& locale) {
  auto* system_translator = new QTranslator(&app);
  auto* app_translator = new QTranslator(&app);
  QString name = QString::fromStdString(locale);
  // A missing catalogue is no error: the source texts are shown.
  (void)system_translator->load("qt_" + name,
                                QLibraryInfo::location(QLibraryInfo::TranslationsPath));
  QString folder =
      QString::fromStdString(tevra_installer::Utils::file_path({"translations"}).string());
  (void)app_translator->load(QLocale(name), "", "", folder, ".qm");
  QApplication::instance()->installTranslator(system_translator);
  QApplication::instance()->installTranslator(app_translator);
}

// A refusal ends the tool with status 0, as a closed window does; the log
// keeps the reason.
int refuse(const OemToolEnv& env, const char* title, const char* text) {
  tevra_installer::Logger::log(std::string("OEM integration tool refused: ") + title);
  env.show_critical(translate("text", title), translate("text", text));
  return 0;
}

}  // namespace

std::string checked_locale(const std::string& locale) {
  if (locale.empty() || tevra_installer::looks_like_locale(locale))
    return locale;
  return "";
}

OemToolEnv OemToolEnv::system() {
  return {
      .uid = [] { return static_cast<unsigned>(::getuid()); },
      .get_lang = [] { return tevra_installer::Utils::get_lang().value_or(""); },
      .get_edition = [] { return tevra_installer::Utils::get_edition_from_environment(); },
      .has_max_mic =
          [](tevra_installer::TevraEdition edition) {
            return Utils::is_current_process_has_max_mic(edition);
          },
      .make_window = [] { return std::make_unique<MainWindow>(); },
      .show_critical = [](const QString& title,
                          const QString& text) { QMessageBox::critical(nullptr, title, text); },
  };
}

int run_oem_tool(int& argc, char** argv, const OemToolEnv& env) {
  QApplication app(argc, argv);
  install_translations(app, checked_locale(env.get_lang()));
  if (env.uid() != 0) {
    return refuse(env, QT_TRANSLATE_NOOP("text", "Unprivileged user"),
                  QT_TRANSLATE_NOOP("text",
                                    "You run the program under an unprivileged user, which means "
                                    "that you can not enable or disable OEM integration mode. "
                                    "Please run the program under the root user."));
  }
  auto edition = tevra_installer::SystemInfo::tevra_edition(env.get_edition());
  if (!env.has_max_mic(edition)) {
    return refuse(env, QT_TRANSLATE_NOOP("text", "Wrong integrity level"),
                  QT_TRANSLATE_NOOP("text",
                                    "The operating system is running in the mandatory integrity "
                                    "control mode. To manage the OEM integration mode, you should "
                                    "login with a high level of integrity."));
  }
  auto main_window = env.make_window();
  main_window->show();
  return app.exec();
}

}  // namespace tevra_installer_qt_oem_integration
