// The OEM tool's real entry, with its real user id, under the offscreen
// platform. Every box is closed as soon as it is shown; the program names the
// box and any window on standard output and ends with the tool's status.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "oem_tool/main.h"

using namespace tevra_installer_qt_oem_integration;

int main(int argc, char** argv) {
  // Tells the caller that the other user can load this program at all.
  if (argc == 2 && std::string(argv[1]) == "--can-run")
    return 0;
  auto env = OemToolEnv::system();
  auto show = env.show_critical;
  env.show_critical = [show](const QString& title, const QString& text) {
    std::printf("box: %s\n", title.toUtf8().constData());
    std::fflush(stdout);
    auto* closer = new QTimer(qApp);
    QObject::connect(closer, &QTimer::timeout, [] {
      if (auto* box = QApplication::activeModalWidget())
        box->close();
    });
    closer->start(10);
    show(title, text);
    delete closer;
  };
  auto make_window = env.make_window;
  env.make_window = [make_window] {
    std::printf("window\n");
    QTimer::singleShot(0, [] { qApp->exit(7); });
    return make_window();
  };
  return run_oem_tool(argc, argv, env);
}
