// Runs one part of the check of the repositories that an installation makes
// before the disks, against a repository, so that bench/repositories_check.sh
// can time the whole process:
//   apt          apt-get update in a private root, as the installed system of
//                a debootstrap installation with the repository as its one
//                package source (what a run that installs tasks checks);
//   debootstrap  debootstrap's dry run of the installation's command.
// Prints the packages found (the lists apt kept, the packages debootstrap
// would install), or the refusal.
// Usage: repositories_check_bench apt|debootstrap REPOSITORY
#include <cstdio>
#include <exception>
#include <string>

#include "core/repositories/debootstrap_check.h"
#include "core/repositories/private_apt_root.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/setup/common/disk.h"
#include "core/text_utils.h"
#include "core/translator.h"

using namespace tevra_installer;

namespace {

int check_with_apt(const std::string& repository, const std::string& suite) {
  const DebootstrapKeyring keyring = debootstrap_keyring(suite);
  const PrivateAptRoot root({.trusted_keyrings = {keyring.path},
                             .sources_list = "deb " + repository + " " + suite + " main\n"});
  const AptUpdate update = root.update({});
  if (update.code != 0 || update.lists.empty()) {
    std::fprintf(stderr, "refused: %s\n", join(update.messages, "\n").c_str());
    return 1;
  }
  std::printf("%zu package lists\n", update.lists.size());
  return 0;
}

int dry_run(const std::string& repository, const std::string& suite) {
  SettingsManager::disk.set(std::make_shared<DiskSetting>(
      DiskSetting{.debootstrap = tevra_installer::Repository(repository)}));
  const DiskInstall disk;
  const DebootstrapDryRun run =
      debootstrap_dry_run({"--include=" + join(disk.base_packages(), ",")}, suite, repository);
  if (run.problem) {
    std::fprintf(stderr, "refused: %s\n", filled(*run.problem).c_str());
    return 1;
  }
  std::printf("%zu packages\n", run.packages.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc == 3 ? argv[1] : "";
  if (part != "apt" && part != "debootstrap") {
    std::fprintf(stderr, "usage: %s apt|debootstrap REPOSITORY\n", argv[0]);
    return 2;
  }
  try {
    const std::string suite = DiskInstall::suite();
    return part == "apt" ? check_with_apt(argv[2], suite) : dry_run(argv[2], suite);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
