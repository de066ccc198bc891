#pragma once

#include <optional>

#include "core/translator.h"

namespace tevra_installer {

// Why an installation started now would be refused for a repository it
// reads, or none when each serves: the repository check of the setup
// SetupCreator makes for the settings as they stand
// (Setup::check_repositories), the one the check before the disks ends with.
// The front ends ask it when Install is pressed, before the confirmation, so
// that a medium that is missing is told while the settings can be kept. A
// "file:" repository whose folder holds no dists/<suite> is told as an
// installation medium that is not there; any other refusal as the setup
// words it. None for an installation that writes no disk (no disk layout: OEM
// mode), whose setup checks none. As slow as the setup's check where a server
// keeps silent; throws TerminationRequested when the installer is asked to
// end meanwhile, and StopRequested when the stop of a StopScope around it is
// asked for (the person pressed Cancel), leaving nothing behind.
std::optional<DeferredText> repositories_problem();

}  // namespace tevra_installer
