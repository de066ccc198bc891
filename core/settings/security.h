#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/components.h"
#include "core/settings/security_feature.h"

namespace tevra_installer {

using SecurityFeaturePtr = std::shared_ptr<SecurityFeature>;
using SecurityFeatureList = std::vector<SecurityFeaturePtr>;

// The security features of the target system the user may switch on; any
// number of them. Features that bring packages need the repository.
class SecuritySetting : public ComponentsSetting {
 public:
  SecuritySetting(SecurityFeatureList features, bool has_valid_repository, bool is_kiosk_session);

  // The features themselves, not copies.
  ComponentList components() const override;
  // Every component must be a SecurityFeature (std::runtime_error otherwise).
  void set_components(const ComponentList& components) override;
  bool exclusive_components() const override { return false; }
  // Marks the features already active on the running system as chosen (an
  // installed system in OEM mode); each asks its control program.
  void load_components() override;
  bool is_components_loaded() const override { return loaded_; }
  // "Repository unavailable" (untranslated) when a chosen feature brings
  // packages and the repository cannot be used; "" otherwise.
  std::string error() const override;
  bool is_valid() const override { return error().empty(); }
  // "Selected security features are "<idents joined by ", ">"".
  void log_selected() const override;

  SecurityFeatureList features;
  bool has_valid_repository;
  bool is_kiosk_session;

 private:
  std::atomic<bool> loaded_ = false;
};

}  // namespace tevra_installer
