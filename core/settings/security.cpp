#include "core/settings/security.h"

#include <utility>

#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

SecuritySetting::SecuritySetting(SecurityFeatureList features, bool has_valid_repository,
                                 bool is_kiosk_session)
    : features(std::move(features)),
      has_valid_repository(has_valid_repository),
      is_kiosk_session(is_kiosk_session) {}

ComponentList SecuritySetting::components() const {
  return {features.begin(), features.end()};
}

void SecuritySetting::set_components(const ComponentList& components) {
  features = downcast_components<SecurityFeature>(components);
}

void SecuritySetting::load_components() {
  for (const auto& feature : features)
    feature->selected = feature->is_active();
  loaded_ = true;
}

std::string SecuritySetting::error() const {
  if (has_valid_repository)
    return "";
  for (const auto& feature : features) {
    if (feature->selected && !feature->packages.empty())
      return deferredtr("Repository unavailable");
  }
  return "";
}

void SecuritySetting::log_selected() const {
  std::vector<std::string> names;
  for (const auto& feature : features) {
    if (feature->selected)
      names.push_back(feature->ident.value());
  }
  Logger::log("Selected security features are \"" + join(names, ", ") + "\"");
}

}  // namespace tevra_installer
