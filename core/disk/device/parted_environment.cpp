#include "core/disk/device/parted_environment.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// This file runs before the initialisers of most shared libraries, the C++
// library's among them: it uses nothing but the C library.

namespace tevra_installer::parted_environment {

namespace {

// What dmidecode prints as the system manufacturer.
constexpr const char* kSysVendorFile = "/sys/class/dmi/id/sys_vendor";
// The shell's search path when PATH is unset.
constexpr const char* kShellDefaultPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool readable(const char* path) {
  return ::faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0;
}

bool executable_file(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

bool on_search_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path)
    path = kShellDefaultPath;
  char candidate[4096];
  for (const char* dir = path;; ++dir) {
    const char* end = std::strchr(dir, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - dir) : std::strlen(dir);
    // An empty entry is the current folder.
    const int written = length == 0 ? std::snprintf(candidate, sizeof candidate, "./%s", name)
                                    : std::snprintf(candidate, sizeof candidate, "%.*s/%s",
                                                    static_cast<int>(length), dir, name);
    if (written > 0 && static_cast<std::size_t>(written) < sizeof candidate &&
        executable_file(candidate)) {
      return true;
    }
    if (!end)
      return false;
    dir = end;
  }
}

// dmidecode answers only where it is installed and may read the firmware's
// tables (root, as a rule); otherwise libparted reads no line and says "not a Mac".
bool dmidecode_answers() {
  return on_search_path("dmidecode") &&
         (readable("/sys/firmware/dmi/tables/DMI") || readable("/dev/mem"));
}

__attribute__((constructor)) void set_parted_gpt_apple() {
  if (std::getenv("PARTED_GPT_APPLE"))
    return;
  const bool apple = dmidecode_answers() && file_names_apple(kSysVendorFile);
  ::setenv("PARTED_GPT_APPLE", apple ? "1" : "0", 0);
}

}  // namespace

bool is_apple_manufacturer(std::string_view manufacturer) {
  for (std::string_view apple : {"Apple Computer, Inc.", "Apple Inc."}) {
    if (manufacturer.size() >= apple.size() &&
        ::strncasecmp(manufacturer.data(), apple.data(), apple.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool file_names_apple(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char line[256];
  const ssize_t got = ::read(fd, line, sizeof line);
  ::close(fd);
  if (got <= 0)
    return false;
  const std::string_view text(line, static_cast<std::size_t>(got));
  return is_apple_manufacturer(text.substr(0, text.find('\n')));
}

}  // namespace tevra_installer::parted_environment
