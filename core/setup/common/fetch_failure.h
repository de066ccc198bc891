#pragma once

#include <string>
#include <string_view>

#include "core/translator.h"

namespace tevra_installer {

// Why apt could not fetch the file at an address, for a person in the
// language shown, from apt's own words: the reason its methods give with
// "Failed to fetch" (apt run with LC_ALL=C), or its other error. The common
// failures (no connection, a name that does not resolve, a certificate that
// is not trusted, a connection closed early, a scheme apt has no method for)
// are told in the installer's words, naming the server; any other as a file
// that could not be fetched. apt's words are not shown: the log holds them.
DeferredText fetch_failure_reason(std::string_view apt_error, const std::string& address);

}  // namespace tevra_installer
