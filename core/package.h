#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevra_installer {

class Chroot;

// True for a name Debian allows for a binary package: lower-case letters,
// digits and "+-.", at least two characters, starting with a letter or digit;
// optionally followed by ":" and an architecture. Anything else, above all a
// word starting with "-", is never handed to dpkg or apt-get, which would
// read it as an option.
bool is_package_name(std::string_view name);

// What dpkg reports for one installed package.
class PackageInfo {
 public:
  PackageInfo(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}

  // As dpkg prints it, possibly with an architecture qualifier.
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  std::string to_string() const { return name_; }

 private:
  std::string name_;
  std::string version_;
};

// One package, by name.
class Package {
 public:
  explicit Package(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string to_string() const { return name_; }

  // The installed package as dpkg reports it, in the target when in_chroot is
  // given, otherwise on the running system; none when it is not installed.
  // Throws std::invalid_argument when the name is not a package name.
  std::optional<PackageInfo> get_info(const Chroot* in_chroot = nullptr) const;

 private:
  std::string name_;
};

}  // namespace tevra_installer
