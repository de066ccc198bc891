#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"

namespace tevra_installer {

class AptSetup;

// The user apt's methods run as, and that this machine's apt runs as here.
inline constexpr const char* kAptUser = "_apt";
// How long apt waits for a server that neither answers nor sends: a machine
// without network learns so in moments, not when the disks are written. A
// server that keeps sending, however slowly, is waited for.
inline constexpr std::chrono::seconds kAptTimeout{30};

// What the installed system's apt will read, for a copy of it made before any
// disk is written.
struct AptRootSetup {
  // The apt set-up of the system archive installed; none for a system that
  // debootstrap makes.
  const AptSetup* archive = nullptr;
  // Keyrings of this machine that the installed system's apt trusts
  // (etc/apt/trusted.gpg.d), where it has no set-up of its own here: those
  // of its archive keyring package.
  std::vector<std::filesystem::path> trusted_keyrings;
  // etc/apt/sources.list as the installer writes it; none keeps the
  // archive's.
  std::optional<std::string> sources_list;
  // The CA certificates of this machine that stand in for those of a
  // bootstrapped system with ca-certificates; the archive's are its own.
  std::optional<std::filesystem::path> ca_certificates;
  // The architectures apt fetches package lists for, the machine's own
  // first: an archive adds dpkg's foreign ones.
  std::vector<std::string> architectures;
};

// A package list apt-get update kept, as apt-get indextargets tells it.
struct AptPackageList {
  std::string repository;  // "http://deb.example/debian/"
  std::string suite, component, architecture;
  std::filesystem::path file;
};

// What apt-get update said and did.
struct AptUpdate {
  // Its status: 0 where every file was fetched and checked.
  int code = 0;
  // Its errors, warnings and notes ("E: ...", "W: ...", "N: ..."), the
  // private root's path taken out of them, so that a path reads as in the
  // installed system.
  std::vector<std::string> messages;
  // The package lists it fetched.
  std::vector<AptPackageList> lists;
};

// A private folder that holds a copy of the installed system's apt set-up
// (its etc/apt, the key files its sources name, its CA certificates), where
// this machine's apt-get update runs as the installed system's will, so that
// apt itself judges the package sources before any disk is written: their
// signatures, dates, options and index files, with the archive's own
// configuration and never this machine's.
//   PrivateAptRoot root({.archive = &setup, .sources_list = text, .architectures = {"amd64"}});
//   const AptUpdate update = root.update({.language = "ru_RU"});
//   if (update.code != 0) ... update.messages
//   root.fetched_files();  // to put into the target
// apt runs as kAptUser throughout, not only its methods: the archive's
// configuration, read by it, could otherwise make a program of this machine
// run as root. So it reads the key files as that user, as the installed
// system's methods do, and what root reads there (sources, configuration)
// is made readable to it. The folder lies where that user can reach it (the
// temporary folder, else /tmp) and goes with the object.
class PrivateAptRoot {
 public:
  struct UpdateOptions {
    // The installer language, which apt speaks where it has the words.
    std::string language = "en_US";
    // Each line apt writes as it works ("Get:2 http://... Packages
    // [8790 kB]"), to show the wait.
    std::function<void(const std::string&)> on_line;
    std::chrono::seconds timeout = kAptTimeout;
  };

  // Throws std::system_error when the folder cannot be made.
  explicit PrivateAptRoot(const AptRootSetup& setup);

  // The folder apt takes as "/" (Dir).
  const std::filesystem::path& root() const { return root_; }

  // Runs apt-get update there; throws CommandError where it cannot be
  // started and TerminationRequested when the installer is asked to end
  // meanwhile.
  AptUpdate update(const UpdateOptions& options) const;

  // The package lists and Release files update fetched, to be put into the
  // target's var/lib/apt/lists, so that its apt-get update finds them current
  // and fetches nothing twice.
  std::vector<std::filesystem::path> fetched_files() const;

 private:
  std::vector<std::string> apt_options(const UpdateOptions& options) const;
  std::vector<AptPackageList> package_lists() const;
  std::vector<std::string> run_as_apt(const std::vector<std::string>& words) const;

  TemporaryFolder folder_;
  std::filesystem::path root_;
  std::filesystem::path config_;
  std::optional<std::uint32_t> apt_uid_, apt_gid_;
};

// Signed-By paths of a sources file ("/etc/apt/keyrings/vendor.gpg") put
// below the root; all else as it is, so that apt reads, and refuses, the
// entries as it would in the installed system. `deb822` for a ".sources"
// file.
std::string rooted_sources(std::string_view text, bool deb822, const std::string& root);

}  // namespace tevra_installer
