#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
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
  // How long apt may take to read its set-up (apt-config, apt-get
  // indextargets), which it does in moments: a configuration that includes
  // its own folder, or /dev/zero, keeps it reading for ever.
  std::chrono::seconds longest_reading = std::chrono::seconds(60);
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
  // What a refusal of the sources adds, for a person to act on: a proxy of
  // the installer's that has no scheme, or that asked for a password; that
  // the check left out the archive's program to find a proxy.
  std::vector<DeferredText> notes;
};

// Where the archive's configuration puts what apt reads, in the installed
// system's view without the leading "/" ("etc/apt/trusted.gpg.d/").
struct AptPlaces {
  // Key files and folders, auth files, preferences and CA certificates.
  std::set<std::string> files;
  // Sources lists and their folder, whose entries name key files.
  std::set<std::string> sources;
};

// Where the sandbox shows this machine's files: the programs that run apt
// (its methods, apt-key with gpgv, dpkg for the architectures, a shell) and
// what looking up a server's name reads, each read-only at its own path
// without the leading "/" ("usr/bin", "etc/resolv.conf"). Nothing of the
// installed system's apt set-up may lie there or lead there: apt would read
// this machine's file, or run the archive's in place of this machine's
// program.
const std::vector<std::string>& machine_places();

// The place of `places` that a path of the installed system (below `root`,
// which stands for its "/") reaches as the kernel resolves it in the
// sandbox: through the links laid below the root, its ".." parts, up to 40
// links; none where it reaches none of them, or nothing at all.
std::optional<std::string> machine_place_reached(const BeneathRoot& root,
                                                 const std::set<std::string>& places,
                                                 std::string_view path);

// How the lines start that apt writes once it has fetched all ("Fetched
// 15 MB in 3s", "Reading package lists"), in English and in the language it
// speaks for the installer language, as its own catalogues translate them:
// after them, a stop names the last file fetched.
std::vector<std::string> apt_fetched_all_words(const std::string& locale);

// A private folder that apt takes as "/": the installed system's apt set-up
// (its etc/apt, the key files its sources name wherever they lie, its CA
// certificates, dpkg's architectures), laid down without following any of
// its links, with no set-id bit. This machine's apt-get update runs there in
// a sandbox (bubblewrap) as the installed system's will, so that apt itself
// judges the package sources before any disk is written: their signatures,
// dates, options and index files, with the archive's own configuration,
// entries byte for byte (less a program to find a proxy that the archive
// holds outside its set-up, which apt cannot run here). The sandbox holds
// nothing of this machine but machine_places() and the installer's own
// "file:" sources, read-only; it has a fresh /tmp, a read-only /dev, a clean
// environment with the installer's proxies, /dev/null as its input and a
// session keyring of its own; it runs as kAptUser without capabilities, in
// namespaces of its own but the network's, may start kMostProcesses
// processes, makes no socket but an internet one (sandbox_filter) and ends
// with the installer. So whatever the archive's configuration names (paths,
// programs, links) can touch nothing here before the person confirms the
// installation.
//   PrivateAptRoot root({.archive = &setup, .sources_list = text});
//   const AptUpdate update = root.update({.language = "ru_RU"});
//   if (update.code != 0) ... update.messages
//   root.copy_lists(...);  // into the target
// The folder lies where that user can reach it (the temporary folder, else
// /tmp) and goes with the object, or with the installer however it ends.
class PrivateAptRoot {
 public:
  // The processes the sandbox may run at once: apt starts a method for each
  // kind of source and a gpgv for each Release.
  static constexpr int kMostProcesses = 256;

  struct UpdateOptions {
    // The installer language, which apt speaks where it has the words.
    std::string language = "en_US";
    // Each line apt writes as it works ("Get:2 http://... Packages
    // [8790 kB]"), without passwords, and what apt waits for while it keeps
    // silent, to show the wait.
    std::function<void(const std::string&)> on_line;
    std::function<void(const CheckActivity::Silence&)> on_silence;
    std::chrono::seconds timeout = kAptTimeout;
    FetchBounds bounds;
  };

  // Throws TranslatableError where the sandbox cannot be made here (no
  // bubblewrap, or one that cannot start; no user namespaces; no kAptUser
  // for the installer run as root): apt is never run outside it; where an
  // installer's "file:" source cannot be read by kAptUser; and where the
  // archive's set-up cannot be laid down, or lies in or leads into
  // machine_places(). Throws CommandError where apt cannot read that set-up
  // (with apt's words), std::system_error when the folder cannot be made.
  explicit PrivateAptRoot(const AptRootSetup& setup);

  // The folder apt takes as "/".
  const std::filesystem::path& root() const { return root_; }

  // Lays this machine's CA certificates (`file`) where the installed
  // system's apt reads them, unless its set-up has its own: a system that
  // debootstrap makes with ca-certificates has this machine's.
  void add_ca_certificates(const std::filesystem::path& file) const;

  // Runs apt-get update there; throws CommandError where it cannot be
  // started, TerminationRequested when the installer is asked to end
  // meanwhile and StopRequested when the person stops it.
  AptUpdate update(const UpdateOptions& options) const;

  // Where apt, reading the archive's configuration, looks for keys,
  // sources, auth, certificates and its own configuration; asked once.
  // Throws TranslatableError with apt's words where apt cannot read that
  // configuration.
  AptPlaces configured_places() const;

  // Gives each package list and Release file apt-get update fetched (its
  // name and an open descriptor), to be put into the target's
  // var/lib/apt/lists, so that its apt-get update finds them current and
  // fetches nothing twice. Links are not followed, but for those apt makes
  // to the files of the installer's own "file:" sources. What is carried out
  // is bounded as the fetch is: no file larger than the fetch's largest, no
  // more than its most in all; the rest apt fetches again.
  void copy_lists(const std::function<void(const std::string& name, int fd)>& each,
                  const FetchBounds& bounds = {}) const;

 private:
  struct Ids {
    std::uint32_t uid, gid;
  };
  static std::optional<Ids> sandbox_user();
  void make_root() const;
  std::set<std::string> lay_archive(const AptSetup& archive, const BeneathRoot& root) const;
  void write_installer_files(const AptRootSetup& setup, const BeneathRoot& root) const;
  void plan_machine_binds(const BeneathRoot& root);
  // Shows this machine's file or folder `source` at `place`, read-only.
  void bind_machine_place(const BeneathRoot& root, const std::string& place,
                          const std::filesystem::path& source);
  void plan_local_binds(const std::vector<std::filesystem::path>& folders,
                        const std::set<std::string>& laid, const BeneathRoot& root);
  // Refuses the first of the paths that lies in or leads into
  // machine_places().
  void refuse_machine_places(const BeneathRoot& root, const std::set<std::string>& paths) const;
  // The words that run `command` in the sandbox, its files no larger than
  // `largest_file`.
  std::vector<std::string> sandboxed(const std::vector<std::string>& command,
                                     std::uint64_t largest_file) const;
  // Runs `command` in the sandbox with its filter, its input and its
  // keyring; apt speaks `language`, by default the installer's.
  CommandResult run_sandboxed(const std::vector<std::string>& command, RunOptions options,
                              const std::optional<std::string>& language = std::nullopt,
                              std::uint64_t largest_file = FetchBounds{}.largest_file) const;
  // Reads the sources laid, the archive's and the installer's: their
  // repositories (what a silent wait is for) into sources_; returns the key
  // files they name.
  std::set<std::string> read_sources();
  std::vector<AptPackageList> package_lists() const;
  // Whether apt keeps the list at the path (below the root).
  bool kept_list(const BeneathRoot& root, const std::string& path) const;
  // The file of a "file:" source of the installer's that the link of the
  // folder leads to; none for any other.
  std::optional<std::filesystem::path> local_file(int folder, const std::string& name) const;
  void check_sandbox() const;
  // What the archive's configuration names, read by apt once: the places it
  // reads, and the programs it runs to find a proxy, by their settings
  // ("Acquire::http::Proxy-Auto-Detect": "/usr/bin/auto-apt-proxy").
  struct Configured {
    AptPlaces places;
    std::map<std::string, std::string> programs;
  };
  const Configured& configured() const;
  // Has apt fetch without each proxy detection of the archive's whose
  // program the sandbox does not hold as the archive's own file: where
  // apt could not run it, the installed system's apt runs it.
  void leave_out_proxy_detection(const BeneathRoot& root);

  TemporaryFolder folder_;
  std::filesystem::path root_;
  std::chrono::seconds longest_reading_;
  std::optional<Ids> apt_ids_;
  // bubblewrap's binds of this machine's files, in order, and where they
  // are shown.
  std::vector<std::string> binds_;
  std::set<std::string> places_;
  // The binds of the installer's "file:" sources, made after /tmp.
  std::vector<std::string> local_binds_;
  std::vector<std::filesystem::path> local_repositories_;
  std::vector<std::string> sources_;
  mutable std::optional<Configured> configured_;
  // The settings of proxy detection left out, with their programs
  // ("Acquire::http::Proxy-Auto-Detect \"/usr/bin/auto-apt-proxy\"").
  std::vector<std::string> left_out_;
};

}  // namespace tevra_installer
