#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// What the check of the repositories is at, for a person waiting for it.
struct CheckActivity {
  // Where the program has kept silent past its quiet time: for how long,
  // the sources it has not named yet (their addresses without passwords),
  // and the last line that says what it fetches.
  struct Silence {
    std::chrono::seconds seconds{0};
    std::vector<std::string> sources;
    std::string fetching;
  };

  // How short a source named in a silent wait may be cut.
  static constexpr int kShortestSource = 16;

  // The last line the program wrote as it works ("Get:2
  // http://deb.example/debian bookworm/main amd64 Packages [8790 kB]");
  // empty where no check runs.
  std::string line;
  std::optional<Silence> silence;

  // The activity in the installer's language: the line, or what a silent
  // program waits for, every source not heard from named: each is cut in
  // its middle ("http://deb.exa…/debian") as little as lets the whole text
  // pass `fits`, and no shorter than kShortestSource letters. A text that
  // does not fit then is the front end's to cut.
  std::string text(const std::function<bool(const std::string&)>& fits = {}) const;
};

// Safe from any thread.
CheckActivity repositories_check_activity();
// A new line of the program: it keeps silent no longer.
void show_repositories_check_activity(const std::string& line);
void show_repositories_check_silence(const CheckActivity::Silence& silence);

// Empties the activity when it goes, however the check ended.
class ActivityShown {
 public:
  ActivityShown() = default;
  ~ActivityShown() { show_repositories_check_activity({}); }
  ActivityShown(const ActivityShown&) = delete;
  ActivityShown& operator=(const ActivityShown&) = delete;
};

// Hears the text of each new activity while alive, on the thread of the
// check: a front end that draws its wait popup again with it. One at a
// time.
class ActivityWatch {
 public:
  explicit ActivityWatch(std::function<void(const std::string&)> heard);
  ~ActivityWatch();
  ActivityWatch(const ActivityWatch&) = delete;
  ActivityWatch& operator=(const ActivityWatch&) = delete;
};

}  // namespace tevra_installer
