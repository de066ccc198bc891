#pragma once

#include <optional>
#include <string>

#include "core/settings/archive.h"
#include "core/settings/components.h"
#include "core/translator.h"

namespace tevra_installer {

// The OS components of an installation from an archive: the configured
// archives, exactly one of them chosen. A list that breaks that rule is
// refused when it is given, never kept.
class ArchivesSetting : public ComponentsSetting {
 public:
  // Throws std::runtime_error for a list validate_archives refuses.
  explicit ArchivesSetting(ArchiveList archives);

  // The archives themselves, not copies.
  ComponentList components() const override;
  // Every component must be an Archive, and the list must pass
  // validate_archives (std::runtime_error otherwise, the old list stays).
  void set_components(const ComponentList& components) override;
  bool exclusive_components() const override { return true; }
  void load_components() override {}
  bool is_components_loaded() const override { return true; }
  std::string error() const override { return ""; }
  bool is_valid() const override { return true; }
  // "Selected archive is "<path>""; throws as selected_archive does, before
  // anything is logged.
  void log_selected() const override;

  const ArchiveList& archives() const { return archives_; }
  // The first chosen archive of the list. The flags may have been changed in
  // place since the list was given, so none chosen throws std::out_of_range.
  ArchivePtr selected_archive() const;

  // Starts reading the chosen archive whole in the background (see
  // ArchiveVerification), and tells at once what its first and last bytes
  // show wrong, a missing or unreadable archive above all, for the front
  // ends to show when the installer starts; logged. None when they show
  // nothing wrong.
  std::optional<DeferredText> start_verification() const;

  static void validate_archives(const ArchiveList& archives);
  // "Archives list can not be empty"
  static void check_archives_non_empty(const ArchiveList& archives);
  // "Exactly one archive should be selected. Selected archives: <count>"
  static void check_only_one_archive_selected(const ArchiveList& archives);

 private:
  ArchiveList archives_;
};

}  // namespace tevra_installer
