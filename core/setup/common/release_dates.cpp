/*
 * Reads the date of a Release file into a time_t and writes a time_t back as RFC 1123 text. The
 * length of the first word picks one of three layouts; each is brought to the form "2023-06-10
 * 09:06:53", which strptime and timegm turn into a time without the local time zone. Text that
 * fits no layout, or names another zone, gives none.
 */
#include "core/setup/common/release_dates.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// Sunday comes first because release_time_text indexes this with tm_wday, which counts from Sunday
// as 0.
constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char lower(char c) {
  // tolower is undefined for a negative char, hence the cast first.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The month a name stands for, 0 to 11, told as apt's MonthConv tells it from
// its first letters; January for a name it does not know.
int month_number(std::string_view name) {
  // Past the end it gives '\0', so a short name falls to the last choice of its letter: "J" gives
  // 6.
  const auto at = [&](std::size_t i) { return i < name.size() ? lower(name[i]) : '\0'; };
  switch (at(0)) {
    case 'a':
      return at(1) == 'p' ? 3 : 7;
    case 'd':
      return 11;
    case 'f':
      return 1;
    case 'j':
      if (at(1) == 'a')
        return 0;
      return at(2) == 'n' ? 5 : 6;
    case 'm':
      return at(2) == 'r' ? 2 : 4;
    case 'n':
      return 10;
    case 'o':
      return 9;
    case 's':
      return 8;
    default:
      return 0;
  }
}

// A whole number that is the whole word; none otherwise.
std::optional<int> whole_number(const std::string& word) {
  try {
    std::size_t end = 0;
    // stoi stops at the first character that is no digit: "10x" leaves end at 2 of 3 and is
    // refused.
    const int value = std::stoi(word, &end);
    if (end != word.size())
      return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> split_on(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool is_universal_zone(const std::string& zone) {
  if (zone == "GMT" || zone == "UTC" || zone == "Z")
    return true;
  // "+0000" and "-0000" both read as 0; "+0200" reads as 200 and is refused.
  const auto offset = whole_number(zone);
  return offset && *offset == 0;
}

}  // namespace

std::optional<std::time_t> apt_release_time(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  std::string weekday;
  in >> weekday;
  std::transform(weekday.begin(), weekday.end(), weekday.begin(), lower);
  // "saturday," passes by its first three letters. A shorter or empty word ends here, so
  // weekday[3] and back() below have characters to read.
  if (std::none_of(kWeekdays.begin(), kWeekdays.end(), [&](const char* day) {
        return weekday.size() >= 3 && ascii_lower(day) == weekday.substr(0, 3);
      }))
    return std::nullopt;
  unsigned short day = 0;
  int year = 0;
  std::string month, date, time, zone;
  if (weekday.size() == 4) {
    if (weekday[3] != ',')
      return std::nullopt;
    in >> day >> month >> year >> time >> zone;
  } else if (weekday.size() == 3) {
    in >> month >> day >> time >> year;
    // This form carries no zone; the check below needs one.
    zone = "UTC";
  } else {
    if (weekday.back() != ',')
      return std::nullopt;
    in >> date >> time >> zone;
    const auto parts = split_on(date, '-');
    if (parts.size() != 3)
      return std::nullopt;
    const auto day_number = whole_number(parts[0]);
    const auto short_year = whole_number(parts[2]);
    if (!day_number || !short_year)
      return std::nullopt;
    date = fmt::format("{:04}-{:02}-{:02}", 1900 + *short_year, month_number(parts[1]) + 1,
                       *day_number);
  }
  // The last read must run into the end of the text: a further word, or even a trailing blank,
  // leaves eof unset.
  if (in.fail() || in.bad() || !in.eof() || !is_universal_zone(zone))
    return std::nullopt;
  // Only the form with dashes has filled the date by now. For "10 Jun 2023" month_number gives 5,
  // so the month is written as 06.
  if (date.empty()) {
    if (month.empty())
      return std::nullopt;
    date = fmt::format("{:04}-{:02}-{:02}", year, month_number(month) + 1, day);
  }
  std::tm parts{};
  if (!::strptime((date + ' ' + time).c_str(), "%Y-%m-%d %H:%M:%S", &parts))
    return std::nullopt;
  // mktime would take the fields as local time.
  return ::timegm(&parts);
}

std::string release_time_text(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} UTC", kWeekdays[parts.tm_wday],
                     parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                     parts.tm_min, parts.tm_sec);
}

}  // namespace tevra_installer
