#include "core/tar_walk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "core/archive/dpkg_status.h"

namespace tevra_installer {
namespace {

constexpr std::size_t kBlock = 512;
// Zero blocks that end every tar archive.
constexpr int kEndBlocks = 2;
// Files take whole blocks of the file systems the installer makes.
constexpr std::int64_t kFileSystemBlock = 4096;
// Long names and pax headers are read whole; no archive needs more.
constexpr std::uint64_t kLargestExtendedHeader = 64ull << 20;
// dpkg's record of the installed packages, and the largest one read: a
// desktop system's takes a few megabytes.
constexpr std::string_view kDpkgStatus = "var/lib/dpkg/status";
constexpr std::uint64_t kLargestDpkgStatus = 256ull << 20;

struct Field {
  std::size_t offset, length;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12},
    kMtime{136, 12}, kChecksum{148, 8}, kLinkName{157, 100}, kMagic{257, 6}, kDevMajor{329, 8},
    kDevMinor{337, 8}, kPrefix{345, 155}, kUserName{265, 32}, kGroupName{297, 32};
constexpr std::size_t kType = 156;
// Old GNU sparse members: whether extension blocks follow the header, and
// where each extension block says whether another follows.
constexpr std::size_t kSparseExtended = 482, kExtensionExtended = 504;

bool is_blank(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A number field as tar reads it: octal digits after optional blanks, ended
// by the field's end, a zero or a blank; or base-256 when the first byte has
// its top bit set (GNU, for large values). A field of zero bytes is 0; blanks
// alone, another character or a negative base-256 value are no number.
std::optional<std::uint64_t> header_number(const unsigned char* block, Field field) {
  const unsigned char* at = block + field.offset;
  const unsigned char* const end = at + field.length;
  if (*at & 0x80) {
    if (*at & 0x40)
      return std::nullopt;
    std::uint64_t value = *at & 0x3f;
    for (++at; at < end; ++at) {
      if (value >> 56)
        return std::nullopt;
      value = (value << 8) | *at;
    }
    return value;
  }
  const unsigned char* const start = at;
  while (at < end && is_blank(*at))
    ++at;
  if (at == end || *at == 0)
    return at == start ? std::optional<std::uint64_t>(0) : std::nullopt;
  std::uint64_t value = 0;
  const unsigned char* const digits = at;
  for (; at < end && *at >= '0' && *at <= '7'; ++at) {
    if (value >> 60)
      return std::nullopt;
    value = value * 8 + (*at - '0');
  }
  if (at == digits || (at < end && *at != 0 && !is_blank(*at)))
    return std::nullopt;
  return value;
}

std::string text_field(const unsigned char* block, Field field) {
  const char* text = reinterpret_cast<const char*>(block + field.offset);
  return std::string(text, strnlen(text, field.length));
}

std::uint64_t padded(std::uint64_t size) {
  return (size + kBlock - 1) / kBlock * kBlock;
}

// The checksum tar records over the header with its checksum field taken as
// blanks; GNU tar also takes one summed over signed bytes.
struct HeaderSums {
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
};

HeaderSums header_sums(const unsigned char* block) {
  // The whole block summed in one loop without branches, which the compiler
  // does many bytes at a time, then the checksum field's bytes taken as
  // blanks: this is most of the walk's work.
  std::uint32_t unsigned_sum = 0;
  std::int32_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    unsigned_sum += block[i];
    signed_sum += static_cast<signed char>(block[i]);
  }
  for (std::size_t i = kChecksum.offset; i < kChecksum.offset + kChecksum.length; ++i) {
    unsigned_sum = unsigned_sum - block[i] + ' ';
    signed_sum = signed_sum - static_cast<signed char>(block[i]) + ' ';
  }
  return {unsigned_sum, signed_sum};
}

// A block of zeros, as tar tells it: whatever its checksum field holds.
bool is_zero_block(const HeaderSums& sums) {
  return sums.unsigned_sum == 8 * ' ';
}

// The folder path of a member's name with "." parts and doubled slashes
// dropped, without the leading slash tar removes; none when a part is "..",
// which tar refuses to unpack.
std::optional<std::string> clean_path(std::string_view name) {
  std::string path;
  while (!name.empty()) {
    const std::size_t slash = std::min(name.find('/'), name.size());
    const std::string_view part = name.substr(0, slash);
    name.remove_prefix(std::min(slash + 1, name.size()));
    if (part == "..")
      return std::nullopt;
    if (part.empty() || part == ".")
      continue;
    if (!path.empty())
      path += '/';
    path += part;
  }
  return path;
}

// The path a hard link's target names once tar has dropped from it what
// leads up to its last ".." part and its leading slashes; none where its last
// part can only name a folder ("", "." or a trailing slash), to which tar
// cannot link.
std::optional<std::string> link_target_path(std::string_view target) {
  std::size_t after_dot_dot = 0;
  for (std::size_t at = 0; at < target.size();) {
    const std::size_t end = std::min(target.find('/', at), target.size());
    if (target.substr(at, end - at) == "..")
      after_dot_dot = end;
    at = end + 1;
  }
  target.remove_prefix(after_dot_dot);
  const std::size_t slash = target.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (last.empty() || last == ".")
    return std::nullopt;
  return clean_path(target);
}

std::size_t path_hash(const std::string& path) {
  return std::hash<std::string>{}(path);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string mountpoint_folder(const std::string& mountpoint) {
  return clean_path(mountpoint).value_or(mountpoint);
}

bool at_or_below(const std::string& folder, const std::string& top) {
  return top.empty() || folder == top ||
         (folder.size() > top.size() && folder.starts_with(top) && folder[top.size()] == '/');
}

}  // namespace

void FolderBytes::add(const std::string& folder, std::int64_t bytes) {
  bytes_[folder] += bytes;
}

std::map<std::string, std::int64_t> FolderBytes::on_mountpoints(
    const std::vector<std::string>& mountpoints) const {
  std::map<std::string, std::int64_t> landing;
  std::vector<std::pair<std::string, std::string>> folders;  // folder, mount point
  for (const auto& mountpoint : mountpoints) {
    landing[mountpoint] = 0;
    folders.emplace_back(mountpoint_folder(mountpoint), mountpoint);
  }
  for (const auto& [folder, bytes] : bytes_) {
    const std::pair<std::string, std::string>* deepest = nullptr;
    for (const auto& candidate : folders) {
      if (at_or_below(folder, candidate.first) &&
          (!deepest || candidate.first.size() > deepest->first.size()))
        deepest = &candidate;
    }
    if (deepest)
      landing[deepest->second] += bytes;
  }
  return landing;
}

std::int64_t FolderBytes::total() const {
  std::int64_t sum = 0;
  for (const auto& [folder, bytes] : bytes_)
    sum += bytes;
  return sum;
}

TarWalk::TarWalk(std::string archive) : archive_(std::move(archive)) {}

TarWalk::TarWalk(std::string archive, const std::set<std::string>& apt_files,
                 const std::set<std::string>& apt_sources)
    : archive_(std::move(archive)), apt_setup_only_(true) {
  apt_setup_.keep(apt_files);
  apt_setup_.read_sources_in(apt_sources);
}

TarWalk::TarWalk(std::string archive, InitramfsSources initramfs)
    : archive_(std::move(archive)), initramfs_only_(true), initramfs_(std::move(initramfs)) {}

void TarWalk::feed(const unsigned char* data, std::size_t size) {
  while (size > 0 && zero_blocks_ < kEndBlocks) {
    if (to_skip_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip_, size));
      if (to_collect_ > 0)
        collect(data, static_cast<std::size_t>(std::min<std::uint64_t>(to_collect_, n)));
      to_skip_ -= n;
      data += n;
      size -= n;
      offset_ += n;
      if (to_skip_ == 0 && extended_ != Extended::None)
        end_extended();
      continue;
    }
    if (filled_ == 0 && size >= kBlock) {
      on_block(data, offset_);
      data += kBlock;
      size -= kBlock;
      offset_ += kBlock;
      continue;
    }
    const std::size_t n = std::min(kBlock - filled_, size);
    std::memcpy(block_.data() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    offset_ += n;
    if (filled_ == kBlock) {
      filled_ = 0;
      on_block(block_.data(), offset_ - kBlock);
    }
  }
  if (zero_blocks_ == kEndBlocks)
    offset_ += size;
}

void TarWalk::finish() {
  if (initramfs_only_)
    initramfs_.end_pass();
  // tar drops an incomplete block at the end of its input; a stream without
  // one whole block is no archive to it.
  if (offset_ < kBlock && members_ == 0)
    refuse(offset_ == 0 ? deferredtr("System archive \"{archive}\" holds nothing")
                        : deferredtr("System archive \"{archive}\" holds no tar archive"));
  if (to_skip_ > 0 || sparse_extensions_)
    refuse(deferredtr("System archive \"{archive}\" is cut short: its tar stream ends inside "
                      "\"{member}\""),
           {{"member", extended_ == Extended::None ? current_ : extended_name_}});
  if (members_ == 0)
    refuse(deferredtr("System archive \"{archive}\" holds nothing"));
  if (zero_blocks_ < kEndBlocks)
    refuse_unended();
  apt_setup_.finish([this](const std::string& path) {
    const auto found = unpacked_.find(path_hash(path));
    return found != unpacked_.end() && !found->second;
  });
}

void TarWalk::on_block(const unsigned char* block, std::uint64_t offset) {
  if (zero_blocks_ == 1)
    on_second_zero_block(block);
  else if (sparse_extensions_)
    on_sparse_extension(block);
  else
    on_header(block, offset);
}

// A lone zero block is a header that came out zero, or an end cut in two;
// tar stops at it all the same, with what follows unread.
void TarWalk::on_second_zero_block(const unsigned char* block) {
  if (!is_zero_block(header_sums(block)))
    refuse_unended();
  zero_blocks_ = kEndBlocks;
}

void TarWalk::on_header(const unsigned char* block, std::uint64_t offset) {
  const HeaderSums sums = header_sums(block);
  if (is_zero_block(sums)) {
    zero_blocks_ = 1;
    return;
  }
  const auto recorded = header_number(block, kChecksum);
  if (!recorded ||
      (*recorded != sums.unsigned_sum && static_cast<std::int64_t>(*recorded) != sums.signed_sum)) {
    if (offset == 0)
      refuse(deferredtr("System archive \"{archive}\" holds no tar archive"));
    refuse_header(offset);
  }
  const auto size = header_number(block, kSize);
  if (!size || *size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    refuse_header(offset);
  switch (block[kType]) {
    case 'L':
      return expect_extended(Extended::LongName, block, *size, offset);
    case 'K':
      return expect_extended(Extended::LongLink, block, *size, offset);
    case 'x':
      return expect_extended(Extended::Pax, block, *size, offset);
    case 'g':
      return expect_extended(Extended::GlobalPax, block, *size, offset);
    default:
      return on_member(block, offset, *size);
  }
}

void TarWalk::on_member(const unsigned char* block, std::uint64_t offset, std::uint64_t size) {
  const unsigned char type = block[kType];
  check_numbers(block, offset);
  current_ = member_name(block);
  if (pax_size_)
    size = *pax_size_;
  else if (global_size_)
    size = *global_size_;
  std::string link;
  if (type == '1' || type == '2')
    link = link_name(block);
  if (type == '1')
    check_hard_link(link);
  // What extended headers said is this member's alone.
  long_name_.reset();
  long_link_.reset();
  pax_path_.reset();
  pax_link_.reset();
  pax_size_.reset();
  const MemberOwner owner = member_owner(block);
  pax_owner_.clear();
  ++members_;
  // Links, devices, folders and pipes carry no data whatever their size
  // says: tar reads the next header right after them.
  if (type >= '1' && type <= '6')
    size = 0;
  unpack(current_, type, size, link, owner);
  if (type == 'S' && block[kSparseExtended]) {
    sparse_extensions_ = true;
    sparse_data_ = size;
    return;
  }
  to_skip_ = padded(size);
}

// tar reads these of every member, and fails on one that is no number.
void TarWalk::check_numbers(const unsigned char* block, std::uint64_t offset) const {
  for (const Field field : {kMode, kUid, kGid, kMtime}) {
    if (!header_number(block, field))
      refuse_header(offset);
  }
  const unsigned char type = block[kType];
  if ((type == '3' || type == '4') &&
      (!header_number(block, kDevMajor) || !header_number(block, kDevMinor)))
    refuse_header(offset);
}

void TarWalk::collect_data(const std::string& path, unsigned char type, std::uint64_t size) {
  const bool status = path == kDpkgStatus && !apt_setup_only_ && !initramfs_only_;
  if (status)
    installed_packages_.clear();
  if (size == 0 || (type != '0' && type != '\0' && type != '7'))
    return;
  if (status) {
    if (size > kLargestDpkgStatus)
      return;
    wanted_status_ = true;
    collected_.clear();
  } else {
    // An entry of apt's sources may name as its key any file, also one the
    // room rule reads: both get its data.
    wanted_initramfs_ = !apt_setup_only_ && initramfs_.wants_data(path, size);
    wanted_apt_key_ = !initramfs_only_ && apt_setup_.wants_data(path, size);
    if (!wanted_initramfs_ && !wanted_apt_key_)
      return;
    if (wanted_initramfs_)
      initramfs_.start_data(path);
    if (wanted_apt_key_)
      apt_setup_.start_data(path);
  }
  to_collect_ = size;
}

// An extended header and dpkg's status are kept until they are whole; the
// data of a member the initramfs sources or apt's keys want is handed over as
// it comes, never copied: the modules are most of a system's bytes.
void TarWalk::collect(const unsigned char* data, std::size_t count) {
  const std::string_view piece(reinterpret_cast<const char*>(data), count);
  to_collect_ -= count;
  if (extended_ != Extended::None || wanted_status_) {
    collected_.append(piece);
    if (to_collect_ == 0 && wanted_status_) {
      installed_packages_ = tevra_installer::installed_packages(collected_);
      collected_.clear();
      wanted_status_ = false;
    }
    return;
  }
  if (wanted_apt_key_)
    apt_setup_.add_data(piece);
  if (wanted_initramfs_)
    initramfs_.add_data(piece);
  if (to_collect_ != 0)
    return;
  if (wanted_apt_key_)
    apt_setup_.end_data();
  if (wanted_initramfs_)
    initramfs_.end_data();
  wanted_apt_key_ = wanted_initramfs_ = false;
}

void TarWalk::on_sparse_extension(const unsigned char* block) {
  if (block[kExtensionExtended])
    return;
  sparse_extensions_ = false;
  to_skip_ = padded(sparse_data_);
}

void TarWalk::expect_extended(Extended kind, const unsigned char* block, std::uint64_t size,
                              std::uint64_t offset) {
  if (size > kLargestExtendedHeader)
    refuse_header(offset);
  extended_ = kind;
  extended_name_ = text_field(block, kName);
  extended_offset_ = offset;
  collected_.clear();
  to_collect_ = size;
  to_skip_ = padded(size);
  if (to_skip_ == 0)
    end_extended();
}

void TarWalk::end_extended() {
  const Extended kind = std::exchange(extended_, Extended::None);
  switch (kind) {
    case Extended::LongName:
      long_name_ = std::string(collected_.c_str());
      break;
    case Extended::Pax:
    case Extended::GlobalPax:
      read_pax_records(extended_offset_, kind == Extended::GlobalPax);
      break;
    case Extended::LongLink:
      long_link_ = std::string(collected_.c_str());
      break;
    case Extended::None:
      break;
  }
  collected_.clear();
}

// Records of the form "<length> <keyword>=<value>\n", the length counting
// the whole record; tar fails on one that breaks the form and on a size
// that is no decimal number.
void TarWalk::read_pax_records(std::uint64_t offset, bool global) {
  std::string_view rest = collected_;
  while (!rest.empty()) {
    std::size_t length = 0;
    const auto [digits_end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), length);
    const std::size_t digits = static_cast<std::size_t>(digits_end - rest.data());
    if (error != std::errc() || digits == 0 || length > rest.size() || length <= digits + 1 ||
        rest[digits] != ' ' || rest[length - 1] != '\n')
      refuse_header(offset);
    const std::string_view record = rest.substr(digits + 1, length - digits - 2);
    rest.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos)
      refuse_header(offset);
    const std::string_view keyword = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (keyword == "size") {
      std::uint64_t size = 0;
      const auto [end, size_error] =
          std::from_chars(value.data(), value.data() + value.size(), size);
      if (size_error != std::errc() || end != value.data() + value.size() ||
          size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        refuse_header(offset);
      (global ? global_size_ : pax_size_) = size;
    } else if (!global && (keyword == "path" || keyword == "GNU.sparse.name")) {
      pax_path_ = std::string(value);
    } else if (!global && keyword == "linkpath") {
      pax_link_ = std::string(value);
    } else if (keyword == "uid" || keyword == "gid" || keyword == "uname" || keyword == "gname") {
      (global ? global_owner_ : pax_owner_)[std::string(keyword)] = std::string(value);
    }
  }
}

std::string TarWalk::member_name(const unsigned char* block) const {
  if (pax_path_)
    return *pax_path_;
  if (long_name_)
    return *long_name_;
  std::string name = text_field(block, kName);
  // Only POSIX ustar headers have a prefix; GNU ones keep other fields there.
  if (std::memcmp(block + kMagic.offset, "ustar\0", kMagic.length) == 0) {
    const std::string prefix = text_field(block, kPrefix);
    if (!prefix.empty())
      name = prefix + "/" + name;
  }
  return name;
}

std::string TarWalk::link_name(const unsigned char* block) const {
  if (pax_link_)
    return *pax_link_;
  if (long_link_)
    return *long_link_;
  return text_field(block, kLinkName);
}

// tar makes a hard link to the path the file system finds for its target,
// which must be there by then: a file (or a link, a device) unpacked before
// it, not a folder. tar stores no other kind; one left by deleting its
// target from the archive fails the extraction.
void TarWalk::check_hard_link(const std::string& target) const {
  const auto path = link_target_path(target);
  const auto found = path ? unpacked_.find(path_hash(*path)) : unpacked_.end();
  if (found == unpacked_.end() || found->second)
    refuse(deferredtr("System archive \"{archive}\" holds \"{member}\", which tar does not "
                      "unpack: it is a hard link to \"{target}\", which is no file unpacked "
                      "before it"),
           {{"member", current_}, {"target", target}});
}

// What the member makes: where its bytes land, and a path later hard links
// may name.
MemberOwner TarWalk::member_owner(const unsigned char* block) const {
  MemberOwner owner{.mode = static_cast<unsigned>(header_number(block, kMode).value_or(0644)),
                    .uid = header_number(block, kUid).value_or(0),
                    .gid = header_number(block, kGid).value_or(0),
                    .user = text_field(block, kUserName),
                    .group = text_field(block, kGroupName)};
  const auto pax = [&](const char* keyword) -> const std::string* {
    if (const auto found = pax_owner_.find(keyword); found != pax_owner_.end())
      return &found->second;
    if (const auto found = global_owner_.find(keyword); found != global_owner_.end())
      return &found->second;
    return nullptr;
  };
  const auto number = [&](const char* keyword, std::uint64_t fallback) {
    const std::string* value = pax(keyword);
    std::uint64_t parsed = 0;
    if (!value ||
        std::from_chars(value->data(), value->data() + value->size(), parsed).ec != std::errc())
      return fallback;
    return parsed;
  };
  owner.uid = number("uid", owner.uid);
  owner.gid = number("gid", owner.gid);
  if (const std::string* user = pax("uname"))
    owner.user = *user;
  if (const std::string* group = pax("gname"))
    owner.group = *group;
  return owner;
}

void TarWalk::unpack(const std::string& name, unsigned char type, std::uint64_t size,
                     const std::string& link, const MemberOwner& owner) {
  const auto path = clean_path(name);
  if (!path)
    refuse(deferredtr("System archive \"{archive}\" holds \"{member}\", which tar does not "
                      "unpack: its name contains \"..\""),
           {{"member", name}});
  unpacked_[path_hash(*path)] = type == '5';
  const std::string member_link =
      type == '1' ? link_target_path(link).value_or(std::string()) : link;
  if (!apt_setup_only_)
    initramfs_.add_member(*path, type, size, member_link);
  if (!initramfs_only_)
    apt_setup_.add_member(*path, type, member_link, owner);
  collect_data(*path, type, size);
  if (type == '5') {
    folders_.add(*path, kFileSystemBlock);
    return;
  }
  const auto bytes = static_cast<std::int64_t>(size);
  if (bytes > 0)
    folders_.add(parent_of(*path),
                 (bytes + kFileSystemBlock - 1) / kFileSystemBlock * kFileSystemBlock);
}

void TarWalk::refuse_header(std::uint64_t offset) const {
  refuse(deferredtr("System archive \"{archive}\" is damaged: the tar header at byte {offset} "
                    "is not valid"),
         {{"offset", std::to_string(offset)}});
}

void TarWalk::refuse_unended() const {
  refuse(deferredtr("System archive \"{archive}\" is cut short: its tar stream stops after "
                    "\"{member}\" without the two zero blocks that end every tar archive"),
         {{"member", current_}});
}

void TarWalk::refuse(std::string text,
                     std::vector<std::pair<std::string, std::string>> values) const {
  values.insert(values.begin(), {"archive", archive_});
  throw TarDamage({std::move(text), std::move(values)});
}

}  // namespace tevra_installer
