#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/repositories/fetch_watch.h"
#include "core/translator.h"

namespace tevra_installer {

class AptSetup;
class BeneathRoot;

// The user apt runs as here, as its methods do in the installed system.
inline constexpr const char* kAptUser = "_apt";
// How long apt waits for a server that neither answers nor sends: a machine
// without network learns so in moments, not when the disks are written.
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
  // The folders of this machine that the installer's own "file:" sources
  // name, shown read-only at their paths: the installation reads them there.
  std::vector<std::filesystem::path> local_repositories;
};

// A package list apt-get update took, as apt-get indextargets tells it: apt
// keeps its file, or the suite's Release lists it empty (apt keeps no file
// for an empty list). A list the Release lacks (a component the suite has
// not) is none.
struct AptPackageList {
  std::string repository;  // "http://deb.example/debian/"
  std::string suite, component, architecture;
  // Where apt keeps it, in the installed system's view; none for an empty
  // list.
  std::optional<std::string> file;
};

// What apt-get update said and did.
struct AptUpdate {
  // Its status: 0 where every file was fetched and checked.
  int code = 0;
  // Its errors, warnings and notes ("E: ...", "W: ...", "N: ..."), and why it
  // could not fetch a file.
  std::vector<std::string> messages;
  // The package lists it took.
  std::vector<AptPackageList> lists;
  // Why the check stopped apt before it ended: a server that sends too
  // slowly, or more than is ever fetched.
  std::optional<DeferredText> stopped;
};

// Where the archive's configuration puts what apt reads, in the installed
// system's view without the leading "/" ("etc/apt/trusted.gpg.d/").
struct AptPlaces {
  // Key files and folders, auth files, preferences and CA certificates.
  std::set<std::string> files;
  // Sources lists and their folder, whose entries name key files.
  std::set<std::string> sources;
};

// A private folder that apt takes as "/": the installed system's apt set-up
// (its etc/apt, the key files its sources name wherever they lie, its CA
// certificates, dpkg's architectures), laid down without following any of
// its links. This machine's apt-get update runs there in a sandbox
// (bubblewrap) as the installed system's will, so that apt itself judges the
// package sources before any disk is written: their signatures, dates,
// options and index files, with the archive's own configuration, entries
// byte for byte. The sandbox holds nothing of this machine but the programs
// that run apt (read-only) and what looking up a host name needs; it has a
// fresh /tmp and a clean environment, runs as kAptUser without capabilities
// and ends with the installer. So whatever the archive's configuration names
// (paths, programs, links) can touch nothing here.
//   PrivateAptRoot root({.archive = &setup, .sources_list = text});
//   const AptUpdate update = root.update({.language = "ru_RU"});
//   if (update.code != 0) ... update.messages
//   root.copy_lists(...);  // into the target
// The folder lies where that user can reach it (the temporary folder, else
// /tmp) and goes with the object, or with the installer however it ends.
class PrivateAptRoot {
 public:
  struct UpdateOptions {
    // The installer language, which apt speaks where it has the words.
    std::string language = "en_US";
    // Each line apt writes as it works ("Get:2 http://... Packages
    // [8790 kB]"), to show the wait.
    std::function<void(const std::string&)> on_line;
    std::chrono::seconds timeout = kAptTimeout;
    FetchBounds bounds;
  };

  // Throws TranslatableError where the sandbox cannot be made here (no
  // bubblewrap, no user namespaces, no kAptUser for the installer run as
  // root): apt is never run outside it. Throws std::system_error when the
  // folder cannot be made.
  explicit PrivateAptRoot(const AptRootSetup& setup);

  // The folder apt takes as "/".
  const std::filesystem::path& root() const { return root_; }

  // Runs apt-get update there; throws CommandError where it cannot be
  // started, TerminationRequested when the installer is asked to end
  // meanwhile and StopRequested when the person stops it.
  AptUpdate update(const UpdateOptions& options) const;

  // Where apt, reading the archive's configuration, looks for keys,
  // sources, auth and certificates. Throws CommandError where apt-config
  // fails.
  AptPlaces configured_places() const;

  // Gives each package list and Release file apt-get update fetched (its
  // name and an open descriptor), to be put into the target's
  // var/lib/apt/lists, so that its apt-get update finds them current and
  // fetches nothing twice. Links are not followed, but for those apt makes
  // to the files of the installer's own "file:" sources.
  void copy_lists(const std::function<void(const std::string& name, int fd)>& each) const;

 private:
  // The words that run `command` in the sandbox.
  std::vector<std::string> sandboxed(const std::vector<std::string>& command,
                                     const std::string& language) const;
  std::vector<AptPackageList> package_lists() const;
  // Whether apt keeps the list at the path (below the root).
  bool kept_list(const BeneathRoot& root, const std::string& path) const;
  // The file of a "file:" source of the installer's that the link of the
  // folder leads to; none for any other.
  std::optional<std::filesystem::path> local_file(int folder, const std::string& name) const;
  void check_sandbox() const;

  TemporaryFolder folder_;
  std::filesystem::path root_;
  std::optional<std::uint32_t> apt_uid_, apt_gid_;
  // bubblewrap's binds of this machine's files, in order.
  std::vector<std::string> binds_;
  // The binds of the installer's "file:" sources, made after /tmp.
  std::vector<std::string> local_binds_;
  std::vector<std::filesystem::path> local_repositories_;
};

}  // namespace tevra_installer
