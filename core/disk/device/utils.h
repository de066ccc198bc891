#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/device_reader.h"
#include "core/disk/device/structures.h"
#include "core/translator.h"

namespace tevra_installer {

// Makes and labels file systems on partitions with the file-system programs,
// run directly from an argument vector, and reads labels with libblkid.
class PartitionUtils {
 public:
  PartitionUtils() = delete;

  // Makes a fresh file system on the partition at path, with the label or
  // none; old signatures are wiped first so nothing stale is probed later.
  // std::invalid_argument, before anything runs, for Unknown, a path that is
  // not absolute or a label the file system cannot carry; std::runtime_error
  // when the device node does not appear or the program is missing;
  // CommandError, whose message names the partition and the failure, when
  // the program fails.
  static void format(const std::string& path, Filesystem filesystem,
                     const std::optional<std::string>& label);

  // Writes the label of the file system already on the partition; none or an
  // empty text removes it. Errors as for format.
  static void set_label(const std::string& path, Filesystem filesystem,
                        const std::optional<std::string>& label);

  // The label of the file system on the partition, probed afresh; none when
  // there is no label or no file system that can be identified.
  // std::runtime_error when the device cannot be read; a node that does not
  // exist is not waited for (reading a disk waits once for all its nodes).
  // `found`: the file system libparted found there; the label is then that
  // file system's, whatever other signatures are left beside it.
  static std::optional<std::string> read_label(const std::string& path,
                                               std::optional<Filesystem> found = std::nullopt);

  // Why the file system cannot carry the label (length, characters), kept
  // for translation; none when it can. None and an empty text mean no label
  // and always pass.
  static std::optional<DeferredText> label_refusal(Filesystem filesystem,
                                                   const std::optional<std::string>& label);
  // The checks of format and set_label that need no device: the file system
  // is one these programs make, and it can carry the label.
  static std::optional<DeferredText> filesystem_refusal(Filesystem filesystem,
                                                        const std::optional<std::string>& label);
  // The refusals above thrown as std::invalid_argument, in the installer
  // language of the call, for a person who is shown them at once.
  static void check_label(Filesystem filesystem, const std::optional<std::string>& label);
  static void check_filesystem(Filesystem filesystem, const std::optional<std::string>& label);

  // Waits until the udev daemon, when one runs, has handled the events
  // queued so far (its links and permissions of new partitions among them).
  static void settle_udev(std::chrono::seconds timeout = std::chrono::seconds(120));

  // Waits until the device node at path exists, for at most timeout: after a
  // partition table is written the kernel (and udev, when its daemon runs)
  // creates the partition nodes a moment later. False when it did not appear.
  static bool wait_for_device_node(const std::string& path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for several nodes within one bound: false when any of them did
  // not appear.
  static bool wait_for_device_nodes(const std::vector<std::string>& paths,
                                    std::chrono::milliseconds timeout);
};

}  // namespace tevra_installer
