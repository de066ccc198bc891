#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/tar_walk.h"
#include "core/translator.h"

namespace tevra_installer {

// What is wrong with a system archive, as an English text that names it and,
// for the user, the same text in the language shown.
class ArchiveRefused : public TranslatableError {
 public:
  using TranslatableError::TranslatableError;
};

// What the first and last bytes of the archive tell, read in an instant: a
// readable file with one whole gzip header, long enough for the shortest
// stream and a trailer, not one that holds nothing. Throws ArchiveRefused.
void check_archive_file(const std::string& path);

// One decompression of a whole system archive on a thread of its own, with
// nothing unpacked: every gzip member is checked whole, the tar stream walked
// as tar's extraction would read it, and the unpacked size and what lands
// below each folder are known long before the installation needs them. It
// starts while the user reads the licence and fills the pages; the
// installation waits only for what is not in yet.
//   auto verification = ArchiveVerification::of(path);  // at start
//   ...
//   const std::int64_t size = verification->unpacked_size();  // before the disks
//   const FolderBytes& folders = verification->folders();
class ArchiveVerification {
 public:
  struct Options {
    // The outcome is kept back, done() false, until this is ready: a test
    // says when the reading ends.
    std::shared_future<void> outcome_held_until;
  };

  // Starts reading at once.
  explicit ArchiveVerification(std::string path, Options options = {});
  // Stops the reading and waits for the thread, which notices within one
  // piece of the archive: a few milliseconds.
  ~ArchiveVerification();
  ArchiveVerification(const ArchiveVerification&) = delete;
  ArchiveVerification& operator=(const ArchiveVerification&) = delete;

  // The verification of the archive at path, started by the first call for
  // that path and kept until the process ends; started again when the file
  // is another since (a medium mounted, a file replaced). The options go to
  // a reading the call starts.
  static std::shared_ptr<ArchiveVerification> of(const std::string& path, Options options = {});

  const std::string& path() const { return path_; }
  // Whether the outcome is in.
  bool done() const;
  // Waits for the outcome: the bytes the archive unpacks to, or
  // ArchiveRefused. A signal that TerminationGuard records meanwhile ends
  // the wait with TerminationRequested.
  std::int64_t unpacked_size() const;
  // Waits as unpacked_size does: what the archive puts below each folder.
  const FolderBytes& folders() const;
  // Waits as unpacked_size does: what building the initramfs of the
  // archive's kernels takes.
  InitramfsRoom initramfs_room() const;
  // Waits as unpacked_size does: the packages the archive's dpkg records as
  // installed.
  const std::set<std::string>& installed_packages() const;
  // Waits as unpacked_size does: the apt set-up of the system the archive
  // unpacks to.
  const AptSetup& apt_setup() const;
  // The apt set-up read once more, keeping besides what apt_setup() keeps
  // the files and folders at `places` wherever they lie (the archive's
  // configuration names them: Dir::Etc::trustedparts elsewhere), with the
  // entries of the sources at `sources` naming key files too. A whole pass
  // over the archive, on the calling thread; throws ArchiveRefused where the
  // archive cannot be read.
  AptSetup apt_setup_with(const std::set<std::string>& places,
                          const std::set<std::string>& sources) const;

 private:
  void run();
  // Until the options let the outcome out; false when stopped meanwhile.
  bool outcome_let_out() const;
  void wait_for_outcome() const;
  // Opens the archive, decompresses every member and hands the stream to
  // the walk, until the walk has ended; the bytes it unpacked.
  std::int64_t read_whole(TarWalk& walk) const;
  // The apt set-up with the files that came before what names them, read
  // in further passes over the archive: a link names its target only where
  // it comes, and a pass may meet a link to a file it passed. Rare: most
  // archives name their key files in the folders the first pass keeps.
  AptSetup with_files_named_late(AptSetup setup, std::set<std::string> wanted = {}) const;
  static constexpr int kAptSetupPasses = 4;
  // The initramfs's room with the texts its hooks read that the first pass
  // did not keep (other texts had filled the room before them) read in
  // further passes over the archive, a text they name in turn in the same
  // pass where it comes later, in the next where it came before: where a
  // text lies never changes the room. Each pass ends where the last text it
  // wants has come. Rare: the texts hooks read are few and small. Passes
  // start while those before read less than kInitramfsReads times the
  // archive's `size`.
  InitramfsRoom with_texts_read_late(InitramfsSources sources, std::int64_t size) const;
  static constexpr int kInitramfsPasses = 8;
  static constexpr int kInitramfsReads = 4;

  std::string path_;
  Options options_;
  FileIdentity identity_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable done_changed_;
  bool done_ = false;
  std::int64_t size_ = 0;
  FolderBytes folders_;
  InitramfsRoom initramfs_room_;
  std::set<std::string> installed_packages_;
  AptSetup apt_setup_;
  std::optional<ArchiveRefused> refusal_;
  std::thread thread_;
};

}  // namespace tevra_installer
