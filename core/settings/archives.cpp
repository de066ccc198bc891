#include "core/settings/archives.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/archive_verification.h"
#include "core/helpers.h"
#include "core/logs/logger.h"
#include "core/translator.h"

namespace tevra_installer {

ArchivesSetting::ArchivesSetting(ArchiveList archives) {
  validate_archives(archives);
  archives_ = std::move(archives);
}

ComponentList ArchivesSetting::components() const {
  return {archives_.begin(), archives_.end()};
}

void ArchivesSetting::set_components(const ComponentList& components) {
  ArchiveList archives = downcast_components<Archive>(components);
  validate_archives(archives);
  archives_ = std::move(archives);
}

void ArchivesSetting::log_selected() const {
  const ArchivePtr archive = selected_archive();
  Logger::log(fmt::format("Selected archive is \"{}\"", archive->to_string()));
}

ArchivePtr ArchivesSetting::selected_archive() const {
  for (const auto& archive : archives_) {
    if (archive->selected)
      return archive;
  }
  throw std::out_of_range("No archive is selected");
}

std::optional<DeferredText> ArchivesSetting::start_verification() const {
  const std::string path = selected_archive()->path;
  ArchiveVerification::of(path);
  try {
    check_archive_file(path);
    return std::nullopt;
  } catch (const ArchiveRefused& e) {
    Logger::log(e.what());
    return e.text();
  }
}

void ArchivesSetting::validate_archives(const ArchiveList& archives) {
  check_archives_non_empty(archives);
  check_only_one_archive_selected(archives);
}

void ArchivesSetting::check_archives_non_empty(const ArchiveList& archives) {
  if (archives.empty())
    throw TranslatableError({deferredtr("Archives list can not be empty")});
}

void ArchivesSetting::check_only_one_archive_selected(const ArchiveList& archives) {
  const auto selected =
      count([](const ArchivePtr& archive) { return archive->selected; }, archives);
  if (selected != 1)
    throw TranslatableError(
        {deferredtr("Exactly one archive should be selected. Selected archives: {selected}"),
         {{"selected", std::to_string(selected)}}});
}

}  // namespace tevra_installer
