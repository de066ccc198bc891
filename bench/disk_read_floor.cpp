// The floor under the installer's disk reading: a C++ program (the C++
// library loaded, as in every program of the installer) that does nothing
// but read each named disk's partition table through libparted, with
// the same calls the core makes (get the device, open it, read the label)
// and the same libparted environment (no dmidecode child). Nothing of the
// installer is loaded: no configuration, no templates, no core library.
// bench/disk_layout.sh times it against "parted -s DISK print" next to the
// installer's own reading, so that the ratio a C++ program can reach at all
// on this machine is printed with the ratio the installer reaches.
//
//   disk_read_floor DEVICE...
//       prints each device's number of partition table entries.
#include <parted/parted.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " DEVICE...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    PedDevice* device = ped_device_get(argv[i]);
    if (!device || !ped_device_open(device)) {
      std::cerr << "cannot open " << argv[i] << '\n';
      return 1;
    }
    PedDisk* disk = ped_disk_new(device);
    ped_device_close(device);
    int entries = 0;
    if (disk) {
      for (PedPartition* p = ped_disk_next_partition(disk, nullptr); p;
           p = ped_disk_next_partition(disk, p)) {
        ++entries;
      }
      ped_disk_destroy(disk);
    }
    std::cout << argv[i] << ' ' << entries << '\n';
  }
  return 0;
}
