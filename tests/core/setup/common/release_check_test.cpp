#include "core/setup/common/release_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/setup/common/disk.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::optional<std::string> problem(const std::string& url,
                                   milliseconds limit = milliseconds(20000)) {
  const auto found = release_problem(Repository(url), DiskInstall::suite(), limit);
  if (!found)
    return std::nullopt;
  return filled(*found);
}

// A repository serves the Release file of the suite: a "file:" one holds it
// as a file, any other sends it, through apt, within the time limit. What is
// wrong otherwise names the file.
TEST(ReleaseProblem, TheSuitesReleaseFileMustBeThereOrCome) {
  tevra_test::TempDir dir;
  tevra_test::LocalHttpServer server;
  const std::string suite = DiskInstall::suite();
  const std::string release = "/dists/" + suite + "/Release";
  dir.write("medium" + release, "Origin: Tevra\n");
  fs::create_directories(dir / "unmounted");
  fs::create_directories(dir / ("folder" + release));
  const std::string missing = server.url("/missing");
  const std::string closed = tevra_test::LocalHttpServer::closed_url("/debian");
  const std::string host_and_port = closed.substr(7, closed.find('/', 7) - 7);
  const struct {
    std::string url;
    std::optional<std::string> problem;
  } cases[] = {
      {"file://" + (dir / "medium").string(), std::nullopt},
      {"file://" + (dir / "medium").string() + "/", std::nullopt},
      {"file://" + (dir / "unmounted").string(),
       (dir / "unmounted").string() + release + " does not exist"},
      {"file://" + (dir / "folder").string(),
       (dir / "folder").string() + release + " is not a file"},
      {server.url("/served/debian"), std::nullopt},
      {missing, "the server answered \"404 Not Found\" for " + missing + release},
      {closed, "there is no connection to its server: Could not connect to " + host_and_port +
                   " (127.0.0.1). - connect (111: Connection refused)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(problem(c.url), c.problem) << c.url;
}

// A server that takes the connection and never answers holds the check no
// longer than the time limit, with a moment for apt to end.
TEST(ReleaseProblem, ASilentServerHoldsTheCheckOnlyForTheTimeLimit) {
  tevra_test::LocalHttpServer server;
  const std::string url = server.url("/silent/debian");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(problem(url, milliseconds(1500)),
            url + "/dists/" + DiskInstall::suite() + "/Release did not arrive within 2 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
