#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/repositories/private_apt_root.h"
#include "core/translator.h"

namespace tevra_installer {

// The keyring debootstrap checks the suite's Release with when it is run
// without --keyring, as the installer runs it: the first one its script for
// the suite names ($DEBOOTSTRAP_DIR/scripts/<suite>, below
// /usr/share/debootstrap without that variable). debootstrap would go on
// without checking anything where it is missing; `missing` then says why
// there is none, and for a keyring that is not there, which package holds
// it (as dpkg knows it, or Debian's).
struct DebootstrapKeyring {
  std::string path;
  std::optional<DeferredText> missing;
};
DebootstrapKeyring debootstrap_keyring(const std::string& suite);

// The mirror debootstrap's script for the suite names as its default, which
// debootstrap writes into the sources list of a system it bootstraps from a
// mirror that is not http or https ("file:"); none where it names none.
std::optional<std::string> debootstrap_default_mirror(const std::string& suite);

// What debootstrap's own dry run of an installation found.
struct DebootstrapDryRun {
  // The packages it would install; what its progress is measured against.
  std::vector<std::string> packages;
  // Why it failed, in debootstrap's words inside the installer's; none where
  // it did not.
  std::optional<DeferredText> problem;
};

struct DryRunOptions {
  // How long a server that neither answers nor sends is waited for, each
  // time it is asked.
  std::chrono::seconds timeout = kAptTimeout;
  // Each line debootstrap writes as it works ("I: Retrieving Packages"), to
  // show the wait, with the dry run's own folder and any password taken out
  // of it, and what it waits for while it keeps silent.
  std::function<void(const std::string&)> on_line;
  std::function<void(const CheckActivity::Silence&)> on_silence;
  FetchBounds bounds;
};

// Runs "debootstrap --print-debs <options> <suite> <folder> <address>" into a
// private folder, removed again (also when the installer ends without its
// destructors): the command the installation runs, less what it installs,
// stopped where it fetches too slowly, too long or too much (`run.bounds`). debootstrap fetches and
// checks the suite's Release (its signature with its keyring) and package lists and works out the
// packages, as it will before it installs them. Throws CommandError where
// debootstrap cannot be started and TerminationRequested when the installer
// is asked to end meanwhile.
DebootstrapDryRun debootstrap_dry_run(const std::vector<std::string>& options,
                                      const std::string& suite, const std::string& address,
                                      const DryRunOptions& run = {});

}  // namespace tevra_installer
