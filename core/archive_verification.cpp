#include "core/archive_verification.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/args.h>
#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/termination.h"

namespace tevra_installer {
namespace {

[[noreturn]] void refuse(const std::string& path, std::string problem,
                         std::vector<std::pair<std::string, std::string>> values = {}) {
  values.insert(values.begin(), {"archive", path});
  throw ArchiveRefused({std::move(problem), std::move(values)});
}

[[noreturn]] void refuse_unreadable(const std::string& path, int error) {
  refuse(path, deferredtr("System archive \"{archive}\" cannot be read: {reason}"),
         {{"reason", std::generic_category().message(error)}});
}

[[noreturn]] void refuse_cut_short(const std::string& path) {
  refuse(path, deferredtr("System archive \"{archive}\" is cut short"));
}

// Reads up to `length` bytes at `offset`; fewer only where the file ends.
std::size_t read_at(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::system_error(errno, std::generic_category(), "read");
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The offset just past the zero that ends the text field at `offset`; none
// when the file ends first.
std::optional<std::uint64_t> past_text_field(int fd, std::uint64_t offset) {
  unsigned char chunk[512];
  while (true) {
    const std::size_t got = read_at(fd, offset, chunk, sizeof chunk);
    if (const void* zero = std::memchr(chunk, 0, got))
      return offset + static_cast<std::uint64_t>(static_cast<const unsigned char*>(zero) - chunk) +
             1;
    if (got < sizeof chunk)
      return std::nullopt;
    offset += got;
  }
}

// Where the compressed data of the gzip member at the start of the file
// begins, past the header and its optional fields (RFC 1952).
std::uint64_t gzip_data_offset(int fd, const std::string& file) {
  constexpr unsigned char kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  unsigned char head[10];
  const std::size_t got = read_at(fd, 0, head, sizeof head);
  if (got < 2 || head[0] != 0x1f || head[1] != 0x8b)
    refuse(file, deferredtr("System archive \"{archive}\" is not gzip-compressed"));
  if (got < sizeof head)
    refuse_cut_short(file);
  // Deflate is gzip's only method; gzip refuses a header with reserved flags.
  if (head[2] != 8 || (head[3] & 0xe0) != 0)
    refuse(file,
           deferredtr("System archive \"{archive}\" uses a gzip format that cannot be unpacked"));
  std::uint64_t offset = sizeof head;
  if (head[3] & kExtra) {
    unsigned char length[2];
    if (read_at(fd, offset, length, sizeof length) < sizeof length)
      refuse_cut_short(file);
    offset += sizeof length + (length[0] | (length[1] << 8));
  }
  for (const unsigned char field : {kName, kComment}) {
    if (!(head[3] & field))
      continue;
    const auto past = past_text_field(fd, offset);
    if (!past)
      refuse_cut_short(file);
    offset = *past;
  }
  if (head[3] & kHeaderCrc)
    offset += 2;
  return offset;
}

[[noreturn]] void refuse_empty(const std::string& path) {
  refuse(path, deferredtr("System archive \"{archive}\" holds nothing"));
}

// The two bytes 03 00 are the one deflate stream of that length: a final
// block of fixed codes holding only its end, too short for any byte. A file
// too short for a whole header, that stream and the trailer is cut short.
void check_gzip_ends(int fd, std::uint64_t file_size, const std::string& file) {
  constexpr std::uint64_t kShortestStream = 2, kTrailer = 8;
  const std::uint64_t data = gzip_data_offset(fd, file);
  if (file_size < data + kShortestStream + kTrailer)
    refuse_cut_short(file);
  unsigned char stream[kShortestStream] = {};
  unsigned char size[4] = {};
  if (file_size == data + kShortestStream + kTrailer &&
      read_at(fd, data, stream, sizeof stream) == sizeof stream && stream[0] == 0x03 &&
      stream[1] == 0x00 && read_at(fd, file_size - sizeof size, size, sizeof size) == sizeof size &&
      (size[0] | size[1] | size[2] | size[3]) == 0)
    refuse_empty(file);
}

// Tells the reading thread's end apart from a refusal.
struct Stopped {};

}  // namespace

void check_archive_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT)
      refuse(path, deferredtr("System archive \"{archive}\" does not exist"));
    refuse_unreadable(path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    refuse(path, deferredtr("System archive \"{archive}\" is not a file"));
  try {
    check_gzip_ends(fd.get(), static_cast<std::uint64_t>(st.st_size), path);
  } catch (const std::system_error& e) {
    refuse_unreadable(path, e.code().value());
  }
}

ArchiveVerification::ArchiveVerification(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)), identity_(file_identity(path_)) {
  thread_ = std::thread([this] { run(); });
}

ArchiveVerification::~ArchiveVerification() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

namespace {

std::mutex registry_mutex;

std::map<std::string, std::shared_ptr<ArchiveVerification>>& registry() {
  // Destroyed when the process ends, which stops and joins every thread
  // still reading.
  static std::map<std::string, std::shared_ptr<ArchiveVerification>> verifications;
  return verifications;
}

}  // namespace

std::shared_ptr<ArchiveVerification> ArchiveVerification::of(const std::string& path,
                                                             Options options) {
  std::lock_guard lock(registry_mutex);
  auto& kept = registry()[path];
  if (!kept || kept->identity_ != file_identity(path)) {
    Logger::log(fmt::format("Reading system archive {} to verify it", path));
    kept = std::make_shared<ArchiveVerification>(path, std::move(options));
  }
  return kept;
}

bool ArchiveVerification::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void ArchiveVerification::wait_for_outcome() const {
  std::unique_lock lock(mutex_);
  while (true) {
    // Asked to end, the installer stops waiting, whatever the archive holds.
    TerminationGuard::throw_if_requested();
    if (done_)
      break;
    done_changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (refusal_)
    throw *refusal_;
}

std::int64_t ArchiveVerification::unpacked_size() const {
  wait_for_outcome();
  return size_;
}

const FolderBytes& ArchiveVerification::folders() const {
  wait_for_outcome();
  return folders_;
}

InitramfsRoom ArchiveVerification::initramfs_room() const {
  wait_for_outcome();
  return initramfs_room_;
}

const std::set<std::string>& ArchiveVerification::installed_packages() const {
  wait_for_outcome();
  return installed_packages_;
}

const AptSetup& ArchiveVerification::apt_setup() const {
  wait_for_outcome();
  return apt_setup_;
}

// Whatever the archive holds, its reading ends in an outcome: an exception
// that left this thread would end the installer.
void ArchiveVerification::run() {
  std::int64_t size = 0;
  TarWalk walk(path_);
  AptSetup apt_setup;
  InitramfsRoom initramfs_room;
  std::optional<ArchiveRefused> refusal;
  try {
    check_archive_file(path_);
    size = read_whole(walk);
    walk.finish();
    initramfs_room = with_texts_read_late(walk.take_initramfs(), size);
    apt_setup = walk.apt_setup();
    apt_setup = with_files_named_late(std::move(apt_setup));
  } catch (const Stopped&) {
    return;
  } catch (const ArchiveRefused& e) {
    refusal = e;
  } catch (const TarDamage& e) {
    refusal = ArchiveRefused(e.text());
  } catch (const std::exception& e) {
    refusal = ArchiveRefused({deferredtr("System archive \"{archive}\" cannot be read: {reason}"),
                              {{"archive", path_}, {"reason", e.what()}}});
  }
  if (!outcome_let_out())
    return;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    size_ = size;
    folders_ = walk.folders();
    initramfs_room_ = initramfs_room;
    installed_packages_ = walk.installed_packages();
    apt_setup_ = std::move(apt_setup);
    refusal_ = std::move(refusal);
  }
  done_changed_.notify_all();
}

bool ArchiveVerification::outcome_let_out() const {
  const auto& held = options_.outcome_held_until;
  if (!held.valid())
    return true;
  while (held.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (stop_)
      return false;
  }
  return true;
}

namespace {

// Pieces of the archive and of what it unpacks to: the unpacked piece stays
// in the processor's cache for the walk, which reads only its headers, and
// the system calls stay few.
constexpr std::size_t kReadPiece = 1 << 18, kUnpackedPiece = 1 << 18;

// isa-l's inflate, loaded the first time an archive is read: most programs
// of the core never read one, and every start of a program that links a
// library pays for mapping and relocating it.
struct Inflate {
  decltype(&isal_inflate_init) init;
  decltype(&isal_inflate_reset) reset;
  decltype(&isal_inflate) inflate;
};

const Inflate& inflate_functions() {
  static const Inflate functions = [] {
    void* library = ::dlopen(TEVRA_ISAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
      throw std::runtime_error(std::string("Cannot load " TEVRA_ISAL_SONAME ": ") + ::dlerror());
    const auto function = [library](const char* name) {
      void* address = ::dlsym(library, name);
      if (!address)
        throw std::runtime_error(std::string(TEVRA_ISAL_SONAME " has no ") + name);
      return address;
    };
    return Inflate{
        .init = reinterpret_cast<decltype(&isal_inflate_init)>(function("isal_inflate_init")),
        .reset = reinterpret_cast<decltype(&isal_inflate_reset)>(function("isal_inflate_reset")),
        .inflate = reinterpret_cast<decltype(&isal_inflate)>(function("isal_inflate")),
    };
  }();
  return functions;
}

// The gzip members of a file one after the other, unpacked as gzip -d
// unpacks them. isa-l reads each member's header and checks its trailer:
// the CRC and the length of what it unpacked. Data after a member that
// starts no further member is damage.
class GzipMembers {
 public:
  GzipMembers(int fd, const std::string& path)
      : isal_(inflate_functions()),
        fd_(fd),
        path_(path),
        state_(std::make_unique<inflate_state>()),
        input_(kReadPiece) {
    isal_.init(state_.get());
    start_member();
  }

  // Whether the last member has ended and nothing follows it.
  bool done() const { return done_; }

  // Unpacks the next bytes into `output`; 0 where a step of the reading
  // gave none (a header read, the file's end). Throws ArchiveRefused.
  std::size_t unpack(std::vector<unsigned char>& output) {
    if (state_->avail_in == 0 && !at_end_)
      read_more();
    if (!open_ && state_->avail_in > 0)
      start_member();
    if (!open_) {
      done_ = at_end_;
      return 0;
    }
    state_->next_out = output.data();
    state_->avail_out = static_cast<std::uint32_t>(output.size());
    const int status = isal_.inflate(state_.get());
    const std::size_t produced = output.size() - state_->avail_out;
    if (status != ISAL_DECOMP_OK)
      refuse_damaged();
    if (state_->block_state == ISAL_BLOCK_FINISH)
      open_ = false;
    else if (at_end_ && state_->avail_in == 0 && produced == 0)
      refuse_damaged();
    return produced;
  }

 private:
  void start_member() {
    isal_.reset(state_.get());
    state_->crc_flag = ISAL_GZIP;
    open_ = true;
  }

  void read_more() {
    ssize_t got;
    do {
      got = ::read(fd_, input_.data(), input_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      refuse_unreadable(path_, errno);
    at_end_ = got == 0;
    state_->next_in = input_.data();
    state_->avail_in = static_cast<std::uint32_t>(got);
  }

  [[noreturn]] void refuse_damaged() const {
    refuse(path_, deferredtr("System archive \"{archive}\" is damaged or cut short"));
  }

  const Inflate& isal_;
  int fd_;
  const std::string& path_;
  std::unique_ptr<inflate_state> state_;
  std::vector<unsigned char> input_;
  // A member whose bytes were begun and whose end has not come yet.
  bool open_ = false;
  bool at_end_ = false;
  bool done_ = false;
};

}  // namespace

AptSetup ArchiveVerification::with_files_named_late(AptSetup setup,
                                                    std::set<std::string> wanted) const {
  const std::set<std::string> sources = setup.sources_places();
  for (int pass = 0; pass < kAptSetupPasses && !setup.missing().empty(); ++pass) {
    const std::size_t before = wanted.size();
    wanted.insert(setup.missing().begin(), setup.missing().end());
    // What is missing for its size stays missing.
    if (wanted.size() == before)
      break;
    TarWalk walk(path_, wanted, sources);
    read_whole(walk);
    walk.finish();
    setup = walk.apt_setup();
  }
  return setup;
}

InitramfsRoom ArchiveVerification::with_texts_read_late(InitramfsSources sources,
                                                        std::int64_t size) const {
  std::set<std::string> asked;
  std::int64_t read = 0;
  for (int pass = 0; pass < kInitramfsPasses && read < kInitramfsReads * size; ++pass) {
    std::set<std::string> wanted = sources.unkept_texts();
    const std::size_t before = asked.size();
    asked.insert(wanted.begin(), wanted.end());
    // What is not kept for its size stays so.
    if (asked.size() == before)
      break;
    sources.want_texts(std::move(wanted));
    TarWalk walk(path_, std::move(sources));
    read += read_whole(walk);
    if (!walk.ended())
      walk.finish();
    sources = walk.take_initramfs();
  }
  return sources.room();
}

AptSetup ArchiveVerification::apt_setup_with(const std::set<std::string>& places,
                                             const std::set<std::string>& sources) const {
  wait_for_outcome();
  std::set<std::string> wanted = places;
  wanted.insert(sources.begin(), sources.end());
  TarWalk walk(path_, wanted, sources);
  read_whole(walk);
  walk.finish();
  return with_files_named_late(walk.apt_setup(), std::move(wanted));
}

// Damaged compressed data shows in the tar stream first, as nonsense: the
// walk's finding waits until the whole file is read, so that the archive is
// named damaged rather than no tar archive.
std::int64_t ArchiveVerification::read_whole(TarWalk& walk) const {
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd)
    refuse_unreadable(path_, errno);
  GzipMembers members(fd.get(), path_);
  std::vector<unsigned char> output(kUnpackedPiece);
  std::int64_t total = 0;
  std::optional<TarDamage> tar_damage;
  while (!walk.ended() && !members.done()) {
    if (stop_)
      throw Stopped{};
    const std::size_t produced = members.unpack(output);
    total += static_cast<std::int64_t>(produced);
    if (tar_damage)
      continue;
    try {
      walk.feed(output.data(), produced);
    } catch (const TarDamage& e) {
      tar_damage = e;
    }
  }
  if (total == 0 && members.done())
    refuse_empty(path_);
  if (tar_damage)
    throw *tar_damage;
  return total;
}

}  // namespace tevra_installer
