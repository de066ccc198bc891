#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/settings/repository.h"
#include "core/translator.h"

namespace tevra_installer {

// How long a repository may take to serve its Release file, from the
// connection to the last byte: a machine without network must learn so in
// moments, not when the disks are written.
inline constexpr std::chrono::milliseconds kReleaseTimeLimit = std::chrono::seconds(30);

// The program that fetches a file as apt fetches it: through apt's own
// methods, with apt's configuration (proxies from it or from the environment).
inline constexpr const char* kAptHelper = "/usr/lib/apt/apt-helper";

// Where the repository keeps the suite's Release file: the path of a "file:"
// repository, the address of any other.
std::string release_file(const Repository& repository, const std::string& suite);

// Why the repository does not serve the suite's Release file, for a person
// ("{file} does not exist"), or none when it does. A "file:" repository must
// hold it as a regular file that reads to its end (a medium that is not
// mounted leaves its folder empty); from any other the file must come
// through apt-helper within the time limit. The address must be a usable
// source (Repository::is_usable_source). Nothing is written outside a
// private temporary folder, removed again. Throws TerminationRequested when
// the installer is asked to end meanwhile, and CommandError when apt-helper
// cannot be started.
std::optional<DeferredText> release_problem(const Repository& repository, const std::string& suite,
                                            std::chrono::milliseconds time_limit);

}  // namespace tevra_installer
