#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tevra_test {

// A stub program that records the argument vector of each call, so that a
// test sees exactly which words reached the program. Its body runs after the
// recording (exit status, output).
class RecordingStub {
 public:
  RecordingStub(StubBin& stubs, const std::string& name, const std::string& body = "exit 0")
      : record_(dir_ / "calls") {
    stubs.add(name, "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record_.string() +
                        "'; done; printf '\\n' >> '" + record_.string() + "'\n" + body);
  }

  // One argument vector per call, the program's name left out.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> calls;
    if (!std::filesystem::exists(record_))
      return calls;
    const std::string text = read_text(record_);
    std::vector<std::string> current;
    std::string word;
    for (char c : text) {
      if (c == '\0') {
        current.push_back(word);
        word.clear();
      } else if (c == '\n' && word.empty()) {
        calls.push_back(current);
        current.clear();
      } else {
        word += c;
      }
    }
    return calls;
  }

 private:
  TempDir dir_;
  std::filesystem::path record_;
};

}  // namespace tevra_test
