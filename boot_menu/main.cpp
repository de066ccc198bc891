// tevra-installer-launcher: the boot menu on the installation medium's console.
#include <cstdio>
#include <exception>

#include "boot_menu/launcher.h"

int main() {
  tevra_installer_launcher::Launcher app;
  try {
    app.run();
  } catch (const std::exception& e) {
    // The terminal is back in its normal modes by now.
    std::fprintf(stderr, "tevra-installer-launcher: %s\n", e.what());
    return 1;
  }
  try {
    app.on_exit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tevra-installer-launcher: %s\n", e.what());
    return 1;
  }
  return 0;
}
