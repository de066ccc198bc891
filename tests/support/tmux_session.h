#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"

// One detached tmux session on a server of its own, for tests that run a
// program in a real terminal: keys go in with send-keys, the screen comes
// back with capture-pane. The server ends with the object.
namespace tevra_test {

class TmuxSession {
 public:
  explicit TmuxSession(std::string name) : name_(std::move(name)) {}
  ~TmuxSession() { tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool available() {
    return tevra_installer::run_command("command -v tmux",
                                        {.enable_logging = false, .expect_success = false})
        .is_success();
  }

  tevra_installer::CommandResult tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto input = null_input();
    return tevra_installer::run_command(
        argv, {.enable_logging = false, .expect_success = false, .stdin_fd = input.get()});
  }
  // Starts `command` (shell text) in a terminal of the given size.
  bool start(const std::string& command, int columns, int rows) const {
    return tmux({"new-session", "-d", "-s", name_, "-x", std::to_string(columns), "-y",
                 std::to_string(rows), command})
        .is_success();
  }
  std::vector<std::string> rows() const { return tmux({"capture-pane", "-p", "-t", name_}).stdout; }
  std::string screen() const { return tevra_installer::join(rows(), "\n"); }
  // The pane's text with the lines the terminal wrapped joined again.
  std::string joined_screen() const {
    return tevra_installer::join(tmux({"capture-pane", "-p", "-J", "-t", name_}).stdout, "\n");
  }
  // Polls until `done` holds, for 20 seconds at the most unless `bound`
  // says otherwise: a real terminal draws when it can, and its programs take
  // their time.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::seconds bound = std::chrono::seconds(20)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Polls the pane until `text` shows.
  bool wait_for(const std::string& text,
                std::chrono::seconds bound = std::chrono::seconds(20)) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, bound);
  }
  // Whether the pane is `columns` x `rows` and its top and bottom rows are a
  // frame as wide: a page drawn whole at the terminal's size.
  bool shows_frame(int columns, int rows) const {
    const std::vector<std::string> shown = this->rows();
    if (static_cast<int>(shown.size()) != rows)
      return false;
    const auto framed = [columns](const std::string& row, const char* left, const char* right) {
      return tevra_installer::decode_utf8(row).size() == static_cast<size_t>(columns) &&
             row.starts_with(left) && row.ends_with(right);
    };
    return framed(shown.front(), "┌", "┐") && framed(shown.back(), "└", "┘");
  }
  // Resizes the terminal, as a user resizes the window it shows in.
  void resize(int columns, int rows) const {
    tmux({"resize-window", "-t", name_, "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  void keys(std::vector<std::string> names) const {
    std::vector<std::string> args = {"send-keys", "-t", name_};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void text(const std::string& typed) const { tmux({"send-keys", "-t", name_, "-l", typed}); }

 private:
  std::string name_;
  // A server of its own per session: a server being killed by the test
  // before still answers on its socket for a moment.
  std::string socket_ = name_ + "-test-" + std::to_string(getpid()) + "-" + std::to_string(next());

  static int next() {
    static std::atomic<int> count{0};
    return ++count;
  }
};

}  // namespace tevra_test
