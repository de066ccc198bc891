#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/beneath_root.h"
#include "core/repositories/check_activity.h"
#include "core/translator.h"

namespace tevra_installer {

// What a fetch of the repositories' check may take: a server that neither
// answers nor sends is left to the program's own timeout, but one that sends
// a byte a second never is.
struct FetchBounds {
  // A fetch is stopped where, for this long, the program wrote no line and
  // fewer than `slowest` bytes a second.
  std::chrono::seconds stall = std::chrono::seconds(60);
  std::uint64_t slowest = 4096;
  // The longest the whole program may take.
  std::chrono::seconds longest = std::chrono::minutes(20);
  // The most it may write, and its largest file (a list of 830 KiB may say
  // it unpacks to 4 GiB).
  std::uint64_t most_written = 1ull << 30;
  std::uint64_t largest_file = 256ull << 20;
  // The most files and folders it may make, and how deep below the folders
  // watched: a fetch makes some hundreds, two deep.
  int most_entries = 100000;
  int deepest = 16;
  // How long the program may keep silent before the wait says which source
  // it waits for.
  std::chrono::seconds quiet = std::chrono::seconds(5);
};

// Why a watch stopped the program: thrown from tick() to the command runner,
// which ends the program (RunOptions::every_second).
struct FetchStopped {
  DeferredText reason;
};

// Watches a program that fetches into folders below a root, once a second:
// the fetch must go on, end in time, and write no more than the bounds let
// it. What it writes is measured without following a link.
//   FetchWatch watch(root, {"var/lib/apt"}, bounds, "apt-get update", {"Reading package lists"});
//   run_command(..., {.stdout_line_callback = [&](auto& line) { watch.heard(line); },
//                     .every_second = [&] { watch.tick(); }});
class FetchWatch {
 public:
  // `fetched` are the starts of the lines after which nothing more is
  // fetched (the program reads what it fetched, in any language it speaks):
  // no rate is asked then.
  FetchWatch(const BeneathRoot& root, std::vector<std::string> folders, const FetchBounds& bounds,
             std::string program, std::vector<std::string> fetched);

  // The repositories the program fetches from (their addresses as
  // configured), and what is told while it keeps silent for `quiet`: those
  // it has not named yet (without their passwords), or the line it fetches.
  // Where its lines name the sources it fetches from (`named`: apt's do,
  // debootstrap's do not), a stop while it waits names those it has not
  // named, not its last line, which may name one it has given up on, and
  // every one it gave up on (a line naming it, with why indented below).
  // A line names a source by its whole address, not by a longer one it
  // starts ("http://host/debian" beside "http://host/debian-security").
  void awaiting(std::vector<std::string> sources,
                std::function<void(const CheckActivity::Silence&)> tell, bool named = true);

  void heard(const std::string& line);
  // Throws FetchStopped.
  void tick();
  // What the program wrote past the bounds, once it has ended; none where
  // it kept within them.
  std::optional<DeferredText> past_bounds() const;
  // After the program failed: the reason where it wrote a file as large as
  // the bounds let it (the write past it failed, and the program with it).
  std::optional<DeferredText> reason_of_failure() const;
  // The reason of a program stopped for what it wrote.
  DeferredText too_much() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Written {
    std::uint64_t bytes = 0, largest = 0;
    int entries = 0;
    bool too_deep = false;
  };
  void tell_wait(Clock::time_point now);
  Written written() const;
  std::optional<DeferredText> past(const Written& written) const;
  DeferredText stop_reason(DeferredText why) const;
  DeferredText waiting_stop(DeferredText why) const;
  std::vector<std::string> not_named() const;
  // The sources, without passwords, whose mark is `value`.
  std::vector<std::string> sources_where(const std::vector<bool>& marked, bool value) const;
  void hear_sources(const std::string& line, const std::string& stripped);

  const BeneathRoot& root_;
  const std::vector<std::string> folders_;
  const FetchBounds bounds_;
  const std::string program_;
  const std::vector<std::string> fetched_;
  const Clock::time_point start_;
  Clock::time_point last_line_;
  // When what the program wrote last grew: a server that sends a long list
  // answers, though the program prints nothing meanwhile.
  Clock::time_point last_growth_;
  std::uint64_t last_bytes_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
  std::string current_;
  bool fetch_over_ = false;
  std::vector<std::string> sources_;
  std::vector<bool> named_;
  std::vector<bool> given_up_;
  // The sources the last line not indented named, but for one of the
  // program's messages.
  std::vector<std::size_t> last_named_;
  bool lines_name_sources_ = false;
  std::function<void(const CheckActivity::Silence&)> tell_;
  Clock::time_point told_;
};

// A line a program of the check wrote, with the check's own folder taken out
// of it, so that it names paths as the installed system will.
std::string without_folder(std::string line, const std::string& folder);

}  // namespace tevra_installer
