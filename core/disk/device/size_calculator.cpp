/*
 * Works out how many sectors each entry of a partition layout gets before anything is placed. The
 * constructor splits the entries into runs, logical ones apart from the rest; a run starts at
 * sector 0 or at an existing partition and is closed by the next existing one. calculate_sizes
 * then sizes the entries of each run, shares the remaining room among its "max" entries and turns
 * free space into start offsets for the partitions behind it. Non-logical runs go first, because
 * the extended partition's size is the basis for the logical ones. Refusals are thrown as
 * ConfigException.
 */
#include "core/disk/device/size_calculator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/config/structures.h"
#include "core/number_text.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

// The entry's block data travels with the message when an entry is to blame; a refusal that
// concerns a whole run passes a null pointer.
[[noreturn]] void fail(DeferredText message, const CommonPartitionInfoPtr& entry = nullptr) {
  throw ConfigException(std::move(message), entry ? entry->config_data()->block_data() : nullptr);
}

[[noreturn]] void fail_maximum_size(const CommonPartitionInfoPtr& entry = nullptr) {
  fail({deferredtr("Maximum size exceeded")}, entry);
}

[[noreturn]] void fail_no_extended(const CommonPartitionInfoPtr& entry) {
  fail({deferredtr("Extended partition is required for logical partitions")}, entry);
}

// An existing partition keeps its own size, whatever its entry says.
bool is_max(const CommonPartitionInfoPtr& entry) {
  const auto& size = entry->config_data()->size();
  return !entry->state() && size && size->is_max();
}

// A new partition or free space is placed only by its size, so a size that
// cannot be worked out is refused before anything is placed.
void check_size_data(const CommonPartitionInfoPtr& entry) {
  const std::optional<SizeData>& size = entry->config_data()->size();
  // The order of the checks matters: the later ones dereference value and dimension, which a "max"
  // size need not have and other sizes are shown to have first.
  if (size && !size->is_valid())
    fail(*size->error(), entry);
  if (!size || (!size->is_max() && (!size->value() || !size->dimension())))
    fail({deferredtr("New partition must have \"-size\" argument")}, entry);
  if (size->is_max())
    return;
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(*size->value() > 0))
    fail({deferredtr("Partition size must be greater than zero")}, entry);
  if (*size->dimension() == SizeDimension::Percent && *size->value() > 100)
    fail({deferredtr("Partition size can not be more than 100 %")}, entry);
}

}  // namespace

// --- PartitionsCollection -------------------------------------------------------

void PartitionsCollection::write_max_sizes() {
  // All "max" entries of a run get the same share. A run without them has no max_size, and then
  // nothing is written here.
  for (const auto& entry : partitions_info) {
    if (is_max(entry))
      entry->set_size(max_size);
  }
}

// Free space becomes an offset on the next partition: free entries of 100 and 200 sectors give it
// a from_sector of 300, and the count starts again. Free space at the end of a run changes
// nothing. This must follow write_max_sizes, since free space may itself be "max" and gets its
// size only there.
void PartitionsCollection::write_size_bias() {
  std::int64_t offset = 0;
  for (const auto& entry : partitions_info) {
    if (entry->is_empty_space()) {
      offset += entry->size()->sectors();
    } else if (offset > 0) {
      entry->size()->set_from_sector(offset);
      offset = 0;
    }
  }
}

CommonPartitionInfoPtr PartitionsCollection::find_extended_partition() const {
  for (const auto& entry : partitions_info) {
    if (entry->partition_type() == PartitionType::Extended)
      return entry;
  }
  return nullptr;
}

std::string PartitionsCollection::to_string() const {
  std::string text = "[";
  for (std::size_t i = 0; i < partitions_info.size(); ++i) {
    if (i > 0)
      text += ", ";
    text += partitions_info[i]->to_string();
  }
  return text + "]";
}

// --- SizeCalculator -------------------------------------------------------------

SizeCalculator::SizeCalculator(std::vector<CommonPartitionInfoPtr> partitions_info,
                               Size device_size, std::string disk)
    : device_size_(std::move(device_size)),
      disk_(std::move(disk)),
      partitions_info_(std::move(partitions_info)) {
  // The runs are built during construction, so an unusable size or a partition that is not found
  // throws from here, before calculate_sizes can be called.
  setup();
}

void SizeCalculator::setup() {
  // The last non-logical run ends at the device's end. The last logical run stays without an end,
  // because the extended partition's size is not known until calculate_sizes has worked it out.
  simple_collections_ =
      create_partitions_collections(get_not_logical_partitions(), device_size_.sectors());
  logical_collections_ = create_partitions_collections(get_logical_partitions());
}

std::vector<CommonPartitionInfoPtr> SizeCalculator::get_not_logical_partitions() const {
  std::vector<CommonPartitionInfoPtr> result;
  for (const auto& entry : partitions_info_) {
    if (entry->partition_type() != PartitionType::Logical)
      result.push_back(entry);
  }
  return result;
}

std::vector<CommonPartitionInfoPtr> SizeCalculator::get_logical_partitions() const {
  std::vector<CommonPartitionInfoPtr> result;
  for (const auto& entry : partitions_info_) {
    if (entry->partition_type() == PartitionType::Logical)
      result.push_back(entry);
  }
  return result;
}

std::vector<PartitionsCollection> SizeCalculator::create_partitions_collections(
    const std::vector<CommonPartitionInfoPtr>& partitions_info,
    std::optional<std::int64_t> end_sector) const {
  std::vector<PartitionsCollection> collections;
  const Size null_size(device_size_.sector_size(), {.sectors = 0});
  for (const auto& entry : partitions_info) {
    if (entry->need_create() || entry->is_empty_space()) {
      check_size_data(entry);
      // Entries ahead of the first existing partition belong to a run that starts at sector 0.
      if (collections.empty())
        collections.emplace_back(0, null_size);
      collections.back().partitions_info.push_back(entry);
      if (is_max(entry))
        ++collections.back().max_count;
      continue;
    }
    if (!entry->state()) {
      fail({deferredtr("Partition \"{partition}\" not found"),
            {{"partition", entry->config_data()->path().value_or("")}}},
           entry);
    }
    // An existing partition closes the run before it and opens its own. On a disk of 4096000
    // sectors, a new entry, an existing partition at 2048000 and another new entry give the runs 0
    // to 2048000 and 2048000 to 4096000, the second holding two entries. Nothing is sorted here,
    // so the entries must come in disk order.
    const std::int64_t start = entry->state()->parted_partition()->geometry().start;
    if (!collections.empty())
      collections.back().end_sector = start;
    collections.emplace_back(start, null_size);
    collections.back().partitions_info.push_back(entry);
  }
  if (!collections.empty() && !collections.back().end_sector)
    collections.back().end_sector = end_sector;
  return collections;
}

// Adds up the entries whose size is known, then divides what is left among the "max" ones. The
// max_size parameter is what percentages refer to: the device for non-logical runs, the extended
// partition for logical ones, or nothing when there is no extended partition.
void SizeCalculator::calculate_max_sizes(std::vector<PartitionsCollection>& collections,
                                         const std::optional<Size>& max_size,
                                         bool max_size_grows) const {
  const std::int64_t sector_size = device_size_.sector_size();
  for (auto& collection : collections) {
    for (const auto& entry : collection.partitions_info) {
      // Sizes beyond any disk overflow the sector counts.
      try {
        // The run begins at the existing partition's first sector, so the partition's length
        // counts as used room: with a start of 2048, a length of 1000 and a run end of 5048, 2000
        // sectors remain.
        if (entry->state()) {
          entry->set_size(entry->state()->size());
        } else if (const auto& size_data = entry->config_data()->size();
                   size_data && !size_data->is_max()) {
          if (size_data->dimension() != SizeDimension::Percent) {
            entry->set_size(simple_size(*size_data, sector_size));
          } else {
            if (!max_size)
              fail_no_extended(entry);
            entry->set_size(percent_size(*size_data, *max_size));
            entry->set_grows_with_disk(max_size_grows);
          }
        } else {
          // A "max" entry adds nothing to the total; its size is written later by write_max_sizes.
          continue;
        }
        collection.total_size = collection.total_size + *entry->size();
      } catch (const std::overflow_error&) {
        fail_maximum_size(entry);
      }
    }

    // Each "max" entry needs at least one sector: on 1000 sectors, a total of 999 with two such
    // entries is refused. Testing this before the division lets the message tell the size the
    // layout needs.
    if (collection.max_count > 0 && lays_out_whole_disk(collection) &&
        collection.total_size.sectors() + collection.max_count > device_size_.sectors()) {
      fail({deferredtr("The layout needs {needed}, disk {disk} has {size}"),
            {{"disk", disk_}},
            {{"needed", needed_size(collection).text()}, {"size", device_size_.text()}}});
    }
    if (collection.max_count == 0) {
      if (lays_out_whole_disk(collection))
        check_fits_on_disk(collection);
      continue;
    }
    mark_growing_max_entries(collection, max_size_grows);
    try {
      if (collection.end_sector) {
        std::int64_t room = 0;
        if (__builtin_sub_overflow(*collection.end_sector - collection.first_sector,
                                   collection.total_size.sectors(), &room)) {
          fail_maximum_size();
        }
        // With 1000 sectors of room in the run, 400 of them used and two "max" entries, each gets
        // 300; an odd sector would stay unused. Floor division also keeps a shortfall negative: -1
        // over 2 gives -1, not 0, so the check below still sees it.
        collection.max_size = Size(sector_size, {.sectors = floor_div(room, collection.max_count)});
      } else {
        // max_count is above zero here, so without an extended partition the loop finds a "max"
        // entry and throws; the dereference below is reached only with a size present.
        if (!max_size) {
          for (const auto& entry : collection.partitions_info) {
            if (is_max(entry))
              fail_no_extended(entry);
          }
        }
        collection.max_size = (*max_size - collection.total_size) / collection.max_count;
      }
    } catch (const std::overflow_error&) {
      fail_maximum_size();
    }
    // A share of exactly 0 passes here; calculate_sizes refuses it later for entries that are to
    // be created.
    if (collection.max_size->sectors() < 0)
      fail_maximum_size();
  }
}

// What "max" leaves grows with the disk in the run that ends where the disk
// ends, or in the last run of logical partitions when their extended
// partition grows; a run that an existing partition ends keeps its room.
void SizeCalculator::mark_growing_max_entries(PartitionsCollection& collection,
                                              bool max_size_grows) const {
  const bool grows = collection.end_sector
                         ? *collection.end_sector == device_size_.sectors() && max_size_grows
                         : max_size_grows;
  for (const auto& entry : collection.partitions_info) {
    if (is_max(entry))
      entry->set_grows_with_disk(grows);
  }
}

// New partitions and free space from the first sector to the last: a layout
// on a new or empty table, whose need can be told as one size.
bool SizeCalculator::lays_out_whole_disk(const PartitionsCollection& collection) const {
  // A run without an end compares unequal to the device size, so the open last run of logical
  // partitions is not taken for a whole disk.
  return collection.first_sector == 0 && collection.end_sector == device_size_.sectors() &&
         std::none_of(
             collection.partitions_info.begin(), collection.partitions_info.end(),
             [](const CommonPartitionInfoPtr& entry) { return entry->state() != nullptr; });
}

// Without an entry of size "max" nothing takes the rest: each partition is
// placed behind the ones before it with the size it asks for, and one that
// would end past the disk's end is refused by name (placed, it would be cut
// to what is left, and a later one would find no room at all).
void SizeCalculator::check_fits_on_disk(const PartitionsCollection& collection) const {
  std::int64_t used = 0;
  for (const auto& entry : collection.partitions_info) {
    // Comparing with what is left, instead of adding first, keeps the sum from overflowing. On
    // 1000 sectors, entries of 600 and 500 leave 400 for the second, which is refused; an exact
    // fit is accepted.
    const std::int64_t left = device_size_.sectors() - used;
    if (entry->size()->sectors() > left) {
      fail({deferredtr("The partition needs {needed}, and {left} of disk {disk} is left for it"),
            {{"disk", disk_}},
            {{"needed", entry->size()->text()},
             {"left", Size(device_size_.sector_size(), {.sectors = left}).text()}}},
           entry);
    }
    used += entry->size()->sectors();
  }
}

// The fixed sizes and a mebibyte for each entry that takes the rest, grown
// so that the percentages leave room for them.
Size SizeCalculator::needed_size(const PartitionsCollection& collection) const {
  const std::int64_t sector_size = device_size_.sector_size();
  double percent = 0;
  double fixed = 0;
  for (const auto& entry : collection.partitions_info) {
    const auto& size = *entry->config_data()->size();
    if (size.is_max())
      fixed += static_cast<double>(1 << 20) / static_cast<double>(sector_size);
    else if (size.dimension() == SizeDimension::Percent)
      percent += *size.value();
    else
      fixed += static_cast<double>(simple_size(size, sector_size).sectors());
  }
  // With 800 fixed sectors and 20 percent, 800 / 0.8 gives 1000. The lower bound of 0.01 keeps the
  // divisor positive when the percentages add up to 100 or more.
  const double whole = fixed / std::max(0.01, 1.0 - percent / 100.0);
  return Size(sector_size, {.sectors = static_cast<std::int64_t>(std::ceil(whole))});
}

CommonPartitionInfoPtr SizeCalculator::find_extended_partition() const {
  for (const auto& collection : simple_collections_) {
    if (auto entry = collection.find_extended_partition())
      return entry;
  }
  return nullptr;
}

Size SizeCalculator::simple_size(const SizeData& size_data, std::int64_t sector_size) {
  // Decimal unit names stand for the binary units.
  Dimension dimension = Dimension::MiB;
  // The caller must have made sure that the unit and the value are present, as check_size_data
  // does for new entries.
  switch (*size_data.dimension()) {
    case SizeDimension::MB:
    case SizeDimension::MiB:
      dimension = Dimension::MiB;
      break;
    case SizeDimension::G:
    case SizeDimension::GB:
    case SizeDimension::GiB:
      dimension = Dimension::GiB;
      break;
    case SizeDimension::T:
    case SizeDimension::TB:
    case SizeDimension::TiB:
      dimension = Dimension::TiB;
      break;
    // A percentage needs a total to refer to, so callers send it to percent_size instead.
    case SizeDimension::Percent:
      throw std::invalid_argument("a percentage is not a fixed size");
  }
  return Size(sector_size, {.value = *size_data.value(), .dimension = dimension});
}

Size SizeCalculator::percent_size(const SizeData& size_data, const Size& total_size) {
  // The cast drops the fraction, so a share is not rounded above its percentage: 50 percent of
  // 1001 sectors gives 500.
  const double sectors = static_cast<double>(total_size.sectors()) / 100.0 * *size_data.value();
  return Size(total_size.sector_size(), {.sectors = static_cast<std::int64_t>(sectors)});
}

// Call this once per object: the totals are added up in the stored runs, and a second call would
// count each entry again.
void SizeCalculator::calculate_sizes() {
  calculate_max_sizes(simple_collections_, device_size_, true);
  for (auto& collection : simple_collections_)
    collection.write_max_sizes();
  for (auto& collection : simple_collections_)
    collection.write_size_bias();

  // The extended partition may itself be "max" or a percentage, so its size is read only after the
  // non-logical runs are finished. Without one, extended_size_ is not set here, and logical
  // entries that depend on it are refused.
  const auto extended = find_extended_partition();
  if (extended)
    extended_size_ = extended->size();

  calculate_max_sizes(logical_collections_, extended_size_,
                      extended && extended->grows_with_disk());
  for (auto& collection : logical_collections_)
    collection.write_max_sizes();
  for (auto& collection : logical_collections_)
    collection.write_size_bias();

  // A share of nothing, or a percentage of a small disk, leaves a new
  // partition without a single sector, which no label can hold.
  for (const auto& entry : partitions_info_) {
    // Sizes of 0 sectors can come from rounding down: 1 percent of 50 sectors is 0.5 and becomes
    // 0. Entries that are not to be created are passed over.
    if (!entry->need_create() || entry->size()->sectors() >= 1)
      continue;
    if (is_max(entry))
      fail_maximum_size(entry);
    fail({deferredtr("Partition size must be greater than zero")}, entry);
  }
}

}  // namespace tevra_installer
