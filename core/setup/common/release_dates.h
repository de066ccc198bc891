#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tevra_installer {

// A date of a Release file ("Date: Sat, 10 Jun 2023 09:06:53 UTC") as apt
// reads one (RFC1123StrToTime): RFC 1123's form, asctime's ("Sat Jun 10
// 09:06:53 2023") or RFC 850's ("Saturday, 10-Jun-23 09:06:53 GMT"), in
// universal time (GMT, UTC, Z or a zero offset); none where apt cannot read
// it.
std::optional<std::time_t> apt_release_time(std::string_view text);

// A time in RFC 1123's form, in universal time: "Sat, 10 Jun 2023 09:06:53 UTC".
std::string release_time_text(std::time_t time);

}  // namespace tevra_installer
