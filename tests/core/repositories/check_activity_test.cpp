#include "core/repositories/check_activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_utils.h"

using namespace tevra_installer;
using ::testing::HasSubstr;

namespace {

const std::vector<std::string> kSilent = {"http://127.0.0.1:41234/silent1/debian",
                                          "http://127.0.0.1:41234/silent2/debian",
                                          "http://127.0.0.1:41234/silent3/debian"};

std::size_t letters(const std::string& text) {
  return decode_utf8(text).size();
}

}  // namespace

// A silent wait names every source not heard from: where the text would
// not fit, each is cut in its middle, keeping its start and the end that
// tells it from the others, as little as lets it fit.
TEST(CheckActivity, ASilentWaitNamesEverySourceCutToFit) {
  const CheckActivity activity{
      .line = "Get:1 http://deb.example/debian bookworm InRelease",
      .silence = CheckActivity::Silence{.seconds = std::chrono::seconds(7), .sources = kSilent}};
  const std::string whole = activity.text();
  EXPECT_EQ(whole, "No answer for 7 s; the check waits for " + join(kSilent, ", "));
  for (const std::size_t room : {std::size_t{130}, std::size_t{110}, std::size_t{95}}) {
    SCOPED_TRACE(room);
    const auto fits = [room](const std::string& text) { return letters(text) <= room; };
    const std::string shown = activity.text(fits);
    EXPECT_TRUE(fits(shown)) << shown;
    for (const char* end : {"1/debian", "2/debian", "3/debian"})
      EXPECT_THAT(shown, HasSubstr(end));
    EXPECT_THAT(shown, HasSubstr("http://"));
    EXPECT_THAT(shown, HasSubstr("…"));
    // One letter more for each source would not fit.
    EXPECT_GT(letters(shown) + kSilent.size(), room) << shown;
  }
  // Never shorter than a source can be told by: the front end cuts the rest.
  const std::string least = activity.text([](const std::string&) { return false; });
  for (const std::string& source : split(least.substr(least.find("http://")), ','))
    EXPECT_EQ(letters(strip(source)), static_cast<std::size_t>(CheckActivity::kShortestSource))
        << least;
}

// Without silence the activity is the program's last line; a silent program
// that has named every source is shown waiting for the line it fetches.
TEST(CheckActivity, ShowsTheLineOrWhatItFetches) {
  const std::string line = "Get:5 http://deb.example/debian bookworm/main amd64 Packages";
  EXPECT_EQ(CheckActivity{.line = line}.text(), line);
  const CheckActivity fetching{
      .line = "W: a warning",
      .silence = CheckActivity::Silence{.seconds = std::chrono::seconds(12), .fetching = line}};
  EXPECT_EQ(fetching.text(), "No answer for 12 s; the check waits for: " + line);
}
