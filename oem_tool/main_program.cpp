#include "oem_tool/main.h"

int main(int argc, char** argv) {
  return tevra_installer_qt_oem_integration::run_oem_tool(argc, argv);
}
