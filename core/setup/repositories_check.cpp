#include "core/setup/repositories_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/repositories/addresses.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/setup/common/disk.h"
#include "core/setup/setup_creator.h"
#include "core/termination.h"

namespace tevra_installer {
namespace {

// The refusal of a "file:" repository whose folder holds nothing of the
// suite: a medium that is not inserted, or not mounted there (the mount
// point stays an empty folder).
std::optional<DeferredText> missing_medium(const Repository& repository) {
  if (!repository.is_valid() || !repository.is_local())
    return std::nullopt;
  const std::string suite = DiskInstall::suite();
  const std::filesystem::path release = release_file(repository, suite);
  std::error_code error;
  if (std::filesystem::exists(release.parent_path(), error) || error)
    return std::nullopt;
  return DeferredText{
      deferredtr("The installation medium is not there: {folder} holds no {release} for the "
                 "repository \"{url}\". Insert the medium, make sure it is mounted at {folder} and "
                 "press Install again."),
      {{"folder", release.parent_path().parent_path().parent_path().string()},
       {"release", "dists/" + suite + "/Release"},
       {"url", repository.url}}};
}

// A refusal that a missing medium explains: the repository it names, else
// any package source, that holds nothing of the suite. A folder that holds
// the suite but what the check refuses is told as the setup tells it.
std::optional<DeferredText> medium_refusal(const DeferredText& refusal) {
  const auto url = std::find_if(refusal.values.begin(), refusal.values.end(),
                                [](const auto& value) { return value.first == "url"; });
  if (url != refusal.values.end())
    return missing_medium(Repository(url->second));
  for (const Repository& source : SettingsManager::disk->sources) {
    if (auto missing = missing_medium(source))
      return missing;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DeferredText> repositories_problem() {
  if (!SettingsManager::disk_layout)
    return std::nullopt;
  try {
    SetupCreator::create()->check_repositories();
  } catch (const TerminationRequested&) {
    throw;
  } catch (const StopRequested&) {
    throw;
  } catch (const TranslatableError& refusal) {
    return medium_refusal(refusal.text()).value_or(refusal.text());
  } catch (const std::exception& error) {
    return deferred_message(error);
  }
  return std::nullopt;
}

}  // namespace tevra_installer
