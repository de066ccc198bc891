#include "core/disk/config/partition_data.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {
namespace {

bool present(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

PartitionData::PartitionData(PartitionDataArgs args) : args_(std::move(args)) {}

bool PartitionData::validate() {
  const auto& a = args_;
  const bool has_options = !a.options.empty();
  const bool has_flags = a.flags && !a.flags->empty();

  if (a.mountpoint) {
    if (!a.mountpoint->is_valid())
      return fail(*a.mountpoint->error());
    if (!has_options)
      return fail({deferredtr("Mounting partition must have \"-options\" argument")});
    if (a.pass_value && !a.dump_value) {
      return fail({deferredtr(
          "If partition has \"-pass_value\" argument, then it should have \"-dump_value\" "
          "argument")});
    }
    // The file-system table holds int values; a longer one is not cut.
    for (const auto& [value, argument] :
         {std::pair{a.dump_value, "-dump_value"}, std::pair{a.pass_value, "-pass_value"}}) {
      if (value &&
          (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())) {
        return fail({deferredtr("Value of \"{argument}\" argument is out of range"),
                     {{"argument", argument}}});
      }
    }
  } else {
    const char* argument = has_options    ? "-options"
                           : a.dump_value ? "-dump_value"
                           : a.pass_value ? "-pass_value"
                                          : nullptr;
    if (argument) {
      return fail({deferredtr("Not mounted partition can not have \"{argument}\" argument"),
                   {{"argument", argument}}});
    }
  }

  if (present(a.path)) {
    if (a.partition_type) {
      return fail({deferredtr("Partition \"{partition}\" can not have \"-type\" argument"),
                   {{"partition", *a.path}}});
    }
    if (a.size) {
      return fail({deferredtr("Partition \"{partition}\" can not have \"-size\" argument"),
                   {{"partition", *a.path}}});
    }
    return true;
  }

  if (!a.size)
    return fail({deferredtr("New partition must have \"-size\" argument")});
  if (a.filesystem)
    return true;
  const char* argument = has_flags          ? "-flags"
                         : a.mountpoint     ? "-mountpoint"
                         : has_options      ? "-options"
                         : present(a.label) ? "-label"
                         : a.dump_value     ? "-dump_value"
                         : a.pass_value     ? "-pass_value"
                         : a.to_format      ? "-format"
                                            : nullptr;
  if (argument) {
    return fail(
        {deferredtr("Empty space can not have \"{argument}\" argument"), {{"argument", argument}}});
  }
  return true;
}

std::string PartitionData::to_string() const {
  if (present(args_.path))
    return *args_.path;
  if (present(args_.label))
    return *args_.label;
  if (args_.filesystem) {
    return fmt::format("partition \"{}\"", tevra_installer::value(*args_.filesystem));
  }
  return "empty space";
}

}  // namespace tevra_installer
