// Opens the device (or image file) named on the command line and keeps it in
// an object of static storage duration until the program ends, as the
// installer's settings keep the disks they read: that object is made before
// the first device is opened and destroyed after everything made later.
#include "core/disk/device/parted_objects.h"

namespace {

tevra_installer::DeviceHandle kept;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  kept = tevra_installer::parted_device(argv[1]);
  return 0;
}
