// Installing the base system: unpacking a system archive or running
// debootstrap, with the progress of the program turned into progress of the
// current installation step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/archive_verification.h"
#include "core/commands.h"
#include "core/file_io.h"
#include "core/settings/archive.h"
#include "core/settings/progress_manager.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus)
    text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-'))
    return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The byte count of a tar totals line ("Total bytes read: 512 (512B, ...)"):
// the digits after the first colon that is followed by optional blanks and a
// digit. tar's own messages ("tar: ...") never count.
std::optional<std::int64_t> tar_bytes(std::string_view line) {
  if (line.starts_with("tar:"))
    return std::nullopt;
  for (size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    size_t pos = colon + 1;
    while (pos < line.size() && is_pattern_space(line[pos]))
      ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
      ++end;
    if (end == pos)
      continue;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + end, value);
    if (ec != std::errc())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool known(const std::optional<std::int64_t>& size) {
  return size && *size != 0;
}

// True when an executable of that name is in one of PATH's folders.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = std::min(rest.find(':'), rest.size());
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
      return true;
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return false;
}

// The program that decompresses the archive from its standard input onto its
// standard output. igzip inflates about four times as fast as gzip, fast
// enough that tar writing the files sets the pace; pigz, which reads, checks
// and writes in threads of its own, serves where igzip is missing, and gzip
// where both are.
std::string decompressor() {
  for (const char* program : {"igzip", "pigz"}) {
    if (on_path(program))
      return program;
  }
  return "gzip";
}

// True when the decompressor only failed because tar ended first and the
// pipe broke, not by itself (on a damaged archive, say).
bool cut_off(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandError& e) {
    return e.code() == -SIGPIPE;
  } catch (...) {
    return false;
  }
}

// Writes the file system holding a folder back to its disk, over and over,
// while it lives. tar only fills the page cache, and the decompressor keeps
// a processor busy meanwhile: written back alongside, the unpacked system is
// mostly on the disk when tar ends, instead of all of it waiting for the
// next sync. Does nothing when the folder cannot be opened.
class BackgroundWriteback {
 public:
  explicit BackgroundWriteback(const std::string& folder)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_)
      thread_ = std::thread([this] { run(); });
  }
  ~BackgroundWriteback() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

 private:
  static constexpr std::chrono::milliseconds kInterval{250};

  void run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stop_; })) {
      lock.unlock();
      const bool written = ::syncfs(folder_.get()) == 0;
      lock.lock();
      if (!written)
        return;
    }
  }

  FileDescriptor folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

namespace {

// Reports the share of the step done, once for each whole percent reached.
class StepShare {
 public:
  void report(std::int64_t done, std::int64_t whole) {
    const auto next = static_cast<long long>(ProgressManager::percentage(done, whole));
    if (next != percentage_) {
      percentage_ = next;
      ProgressManager::increment_by_percent_of_current_interval(percentage_);
    }
  }

 private:
  long long percentage_ = 0;
};

// The unpacked size: from the configuration, else from the size file.
std::optional<std::int64_t> known_size(const Archive& archive) {
  if (known(archive.size))
    return archive.size;
  auto size = read_archive_size(archive.path);
  return known(size) ? size : std::nullopt;
}

// The progress of one extraction. With the unpacked size known it is tar's
// byte count against that size. Without it, it is how far the decompressor
// has read the archive, which it reads through a descriptor shared with the
// installer: one pass over the archive, where measuring the unpacked size
// first would decompress it twice.
class ExtractionProgress {
 public:
  ExtractionProgress(std::optional<std::int64_t> total, int archive_fd)
      : total_(total), archive_fd_(archive_fd) {
    struct stat info {};
    if (!total_ && ::fstat(archive_fd_, &info) == 0)
      compressed_size_ = info.st_size;
  }

  // For each line of tar: a checkpoint's or the last totals line moves the step.
  void on_line(const std::string& line) {
    const auto extracted_bytes = tar_bytes(line);
    if (!extracted_bytes)
      return;
    if (total_)
      share_.report(*extracted_bytes, *total_);
    else if (compressed_size_ > 0)
      // The decompressor reads ahead of what tar has unpacked, and may read
      // a damaged archive to its end before it fails: the step's end waits
      // for a whole extraction.
      share_.report(std::min(compressed_read(), compressed_size_ - 1), compressed_size_);
  }

  // After a whole extraction: the decompressor may read the archive's last
  // bytes after tar's last line, and the step is done all the same.
  void on_end() {
    if (!total_ && compressed_size_ > 0)
      share_.report(compressed_size_, compressed_size_);
  }

 private:
  std::int64_t compressed_read() const {
    const off_t at = ::lseek(archive_fd_, 0, SEEK_CUR);
    return std::clamp<std::int64_t>(at, 0, compressed_size_);
  }

  std::optional<std::int64_t> total_;
  int archive_fd_;
  std::int64_t compressed_size_ = 0;
  StepShare share_;
};

}  // namespace

std::string untar_log_file() {
  return (Logger::log_file().parent_path() / "tevra-installer-untar.log").string();
}

std::int64_t check_archive(const Archive& archive) {
  const auto verification = ArchiveVerification::of(archive.path);
  if (!verification->done())
    Logger::log(fmt::format("Waiting until system archive {} is read whole", archive.path));
  return verification->unpacked_size();
}

void extract_archive(const Archive& archive, const std::string& target,
                     const std::string& untar_log) {
  const std::string& file = archive.path;
  // Without this check tar would start, fail, and leave the reason to its
  // own output.
  std::error_code ec;
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
    throw FileNotFoundError(file);
  }
  const std::optional<std::int64_t> total = known_size(archive);

  // tar reads the decompressed stream from a pipe one record at a time: its
  // default record of 10 KiB costs a read, and a wake-up of the decompressor,
  // every 10 KiB. Records of 128 KiB cut that to a few thousand reads for a
  // base system; checkpoints stay about 25 MB apart. The last totals line may
  // count the padding of the last record, a fraction of a percent of any
  // system archive.
  const std::vector<std::string> options{"--acls",
                                         "--xattrs",
                                         "--xattrs-include=*",
                                         "--totals",
                                         "--blocking-factor=256",
                                         "--checkpoint=200",
                                         "--checkpoint-action=totals"};
  std::vector<std::string> argv{"tar"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-pxvf", "-", "-C", target});
  // The fixed options are shown as written; only the paths need quoting.
  const std::string shown = fmt::format("tar {} -pxvf - -C {} 1>{}", join(options, " "),
                                        shell_quote(target), shell_quote(untar_log));

  Logger::log(fmt::format("Extracting {}", file));

  FileDescriptor compressed(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!compressed)
    throw std::system_error(errno, std::generic_category(), file);
  // tar lists the members on standard output, straight into the untar log;
  // only its totals and messages come back as lines.
  FileDescriptor log(
      ::open(untar_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!log)
    throw std::system_error(errno, std::generic_category(), untar_log);

  ExtractionProgress progress(total, compressed.get());
  // The decompressor feeds tar through a pipe of 1 MiB rather than the 64 KiB
  // tar would make: tar spends a while on each small file, and with the
  // smaller pipe the decompressor waits at every run of them. The size is a
  // wish; a smaller pipe only unpacks slower.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  FileDescriptor stream_in(ends[0]);
  FileDescriptor stream_out(ends[1]);
  ::fcntl(stream_out.get(), F_SETPIPE_SZ, 1 << 20);

  BackgroundWriteback writeback(target);
  std::exception_ptr decompress_error;
  std::thread decompressing([&] {
    const std::string program = decompressor();
    try {
      run_command({program, "-dc"}, {.stdout_fd = stream_out.get(),
                                     .stdin_fd = compressed.get(),
                                     .logged_command = program + " -dc < " + shell_quote(file)});
    } catch (...) {
      decompress_error = std::current_exception();
    }
    // tar sees the end of the stream once no writer is left.
    stream_out.reset();
  });
  std::exception_ptr tar_error;
  try {
    run_command(argv,
                {.stdout_line_callback = [&](const std::string& line) { progress.on_line(line); },
                 .stdout_fd = log.get(),
                 .stdin_fd = stream_in.get(),
                 .logged_command = shown});
  } catch (...) {
    tar_error = std::current_exception();
  }
  // A decompressor still writing, after tar failed, now gets a broken pipe.
  stream_in.reset();
  decompressing.join();

  // A damaged archive shows in the decompressor first; tar then only finds
  // its input cut short. A decompressor cut off after tar read the whole
  // archive had only its padding left to write.
  if (decompress_error && !cut_off(decompress_error))
    std::rethrow_exception(decompress_error);
  if (tar_error)
    std::rethrow_exception(tar_error);
  progress.on_end();
}

std::optional<std::int64_t> read_archive_size(const std::string& archive) {
  const std::string sizefile = archive + ".size";
  Logger::log(fmt::format("Trying to get archive size from {}", sizefile));
  try {
    auto lines = readfile(sizefile);
    if (lines.empty())
      return std::nullopt;
    return parse_integer(strip(lines.front()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> calculate_archive_size(const std::string& archive) {
  Logger::log(fmt::format("Calculating size of {}", archive));
  try {
    // pipefail: a missing or damaged archive must give no size rather than
    // the bytes zcat managed to write.
    auto result =
        run_command({"bash", "-c", "set -o pipefail; zcat -- " + shell_quote(archive) + " | wc -c"},
                    {.redirect_stderr = false});
    if (result.stdout.empty())
      return std::nullopt;
    return parse_integer(strip(result.stdout.front()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void run_debootstrap(const std::vector<std::string>& arguments,
                     const std::optional<StartSettings>& spargs,
                     std::optional<std::size_t> packages) {
  std::vector<std::string> command_debootstrap{"debootstrap"};
  command_debootstrap.insert(command_debootstrap.end(), arguments.begin(), arguments.end());
  if (!packages) {
    std::vector<std::string> command_debootstrap_deps{"debootstrap", "--print-debs",
                                                      "--keep-debootstrap-dir"};
    command_debootstrap_deps.insert(command_debootstrap_deps.end(), arguments.begin(),
                                    arguments.end());
    // debootstrap prints an empty line, the required packages one a line,
    // and the base packages after the last of them separated by blanks:
    // every word of every line is a package.
    auto deps = run_command(command_debootstrap_deps,
                            {.spargs = debootstrap_start(spargs), .redirect_stderr = false});
    packages = 0;
    for (const auto& line : deps.stdout)
      *packages += split_whitespace(line).size();
  }
  const std::size_t packages_to_install = *packages;
  const long long expected_lines_count = 5 * static_cast<long long>(packages_to_install);

  std::function<void(const std::string&)> report_progress;
  if (expected_lines_count > 0) {
    // An empty dry run gives nothing to measure against; debootstrap then
    // runs without line progress.
    report_progress = [expected_lines_count, lines_count = 0LL,
                       percentage = 0LL](const std::string&) mutable {
      ++lines_count;
      auto percentage_next =
          static_cast<long long>(ProgressManager::percentage(lines_count, expected_lines_count));
      if (percentage <= 100 && percentage_next != percentage) {
        percentage = percentage_next;
        ProgressManager::increment_by_percent_of_current_interval(percentage);
      }
    };
  }
  run_command(command_debootstrap,
              {.spargs = debootstrap_start(spargs), .stdout_line_callback = report_progress});
}

}  // namespace tevra_installer
