#include "core/disk/config/device_data.h"

#include "core/translator.h"

namespace tevra_installer {

bool DeviceData::validate() {
  if (!table_)
    return true;
  for (const auto& partition : partitions_data_) {
    // An empty path counts as given here: it still names no new partition.
    if (partition && partition->path()) {
      return fail({deferredtr("A new partition table will be created on this disk. Unable to use "
                              "old partitions with the \"-path\" argument")},
                  partition->block_data());
    }
  }
  return true;
}

}  // namespace tevra_installer
