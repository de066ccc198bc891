#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// Live processes (not zombies) whose environment holds `entry`
// ("NAME=value"), or whose command line names a path below `folder` where
// one is given, this program left out: the programs that code under test
// started with a variable the test set, or given a folder of the test's
// (those that run with an environment of their own), wherever they were
// reparented.
inline std::vector<pid_t> processes_with_environment(const std::string& entry,
                                                     const std::string& folder_named = {}) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == ::getpid())
      continue;
    const std::string folder = "/proc/" + std::string(e->d_name);
    // A process may end while it is read: its files then fail to read.
    std::string stat, environment, command;
    try {
      stat = tevra_installer::read_whole_file(folder + "/stat");
      environment = tevra_installer::read_whole_file(folder + "/environ");
      command = tevra_installer::read_whole_file(folder + "/cmdline");
    } catch (const std::system_error&) {
      continue;
    }
    const auto close = stat.rfind(") ");
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
        stat[close + 2] == 'X')
      continue;
    if (!folder_named.empty() && command.find(folder_named + "/") != std::string::npos) {
      found.push_back(pid);
      continue;
    }
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, end - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

// A folder of the test's own for the installer's temporary folders, this
// program's TMPDIR while alive, or another program's where the test passes
// it on (variable()): the programs started under it name it in their
// environment, which finds them wherever they were reparented, and what
// they leave can be looked for there.
class OwnTemporaryFolder {
 public:
  enum class For { ThisProgram, AnotherProgram };
  explicit OwnTemporaryFolder(For user = For::ThisProgram) {
    if (user == For::ThisProgram)
      tmpdir_.emplace("TMPDIR", dir_.path().string());
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  // "TMPDIR=folder", for another program's environment.
  std::string variable() const { return "TMPDIR=" + dir_.path().string(); }
  // A program that runs under the folder throughout, such as the installer
  // given it, is none of processes().
  void leave_out(pid_t program) { left_out_.push_back(program); }

  // The live programs started under it, or given a path in it.
  std::vector<pid_t> processes() const {
    std::vector<pid_t> found = processes_with_environment(variable(), dir_.path().string());
    std::erase_if(found, [this](pid_t pid) {
      return std::find(left_out_.begin(), left_out_.end(), pid) != left_out_.end();
    });
    return found;
  }
  // Whether one of them runs, waited for up to a minute: a program starts
  // when a busy machine lets it.
  bool wait_for_a_process() const {
    return wait_for([this] { return !processes().empty(); });
  }
  // Whether all of them have ended, waited for up to a minute.
  bool wait_for_no_process() const {
    return wait_for([this] { return processes().empty(); });
  }
  // The installer's temporary folders (tevra-installer-*) in it; the test
  // log, which the logger keeps there too, is no temporary folder.
  std::vector<std::string> installer_folders() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tevra-installer-") && entry.is_directory())
        left.push_back(name);
    }
    return left;
  }

 private:
  static bool wait_for(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  std::optional<ScopedEnv> tmpdir_;
  std::vector<pid_t> left_out_;
};

}  // namespace tevra_test
