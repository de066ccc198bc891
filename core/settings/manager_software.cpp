#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

YAML::Node required(const YAML::Node& node, const std::string& list, const std::string& key) {
  if (auto value = config_entry(node, key))
    return *value;
  throw ConfigLoadError(ConfigLoader::config_file().string() + ": missing key '" + list + "/" +
                        key + "'");
}

// The truth value a configuration value has: false for false, no value,
// zero, the empty text and an empty list or mapping.
bool truth_value(const YAML::Node& value) {
  if (!value.IsDefined() || value.IsNull())
    return false;
  if (value.IsSequence() || value.IsMap())
    return value.size() > 0;
  const std::string& text = value.Scalar();
  if (value.Tag() == "!")  // quoted: always a text
    return !text.empty();
  bool flag = false;
  if (YAML::convert<bool>::decode(value, flag))
    return flag;
  double number = 0;
  if (YAML::convert<double>::decode(value, number))
    return number != 0;
  return !text.empty();
}

// An integer, or a text of one (blanks around it and a sign allowed).
std::int64_t integer_value(const YAML::Node& value, const std::string& key) {
  const std::string text = value.IsScalar() ? strip(value.Scalar()) : std::string();
  std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool valid = digits < text.size();
  for (std::size_t i = digits; i < text.size(); ++i)
    valid = valid && std::isdigit(static_cast<unsigned char>(text[i]));
  if (!valid)
    throw ConfigLoadError(ConfigLoader::config_file().string() + ": key '" + key +
                          "' is not an integer");
  try {
    return std::stoll(text);
  } catch (const std::out_of_range&) {
    throw ConfigLoadError(ConfigLoader::config_file().string() + ": key '" + key +
                          "' is out of range");
  }
}

std::string yesno_field(const YAML::Node& task, const std::string& field,
                        const std::string& fallback) {
  auto value = config_entry(task, field);
  return value && value->IsScalar() ? value->Scalar() : fallback;
}

bool task_flag(const YAML::Node& task, const std::string& name, const std::string& field,
               const std::string& fallback) {
  try {
    return yesno_to_bool(yesno_field(task, field, fallback));
  } catch (const std::runtime_error&) {
    throw ConfigLoadError(ConfigLoader::tasks_file().string() + ": key '" + name + "/" + field +
                          "' is neither yes nor no");
  }
}

// A feature's id names its control program's file: it must stay one plain
// name inside the folders it is looked up in.
void check_feature_id(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos)
    throw std::runtime_error("Invalid security feature id \"" + id + "\"");
}

std::string folder_text(const YAML::Node& config, const char* key) {
  return Utils::file_path({config_as<std::string>(config, {key})}).string();
}

Executable control_program(const YAML::Node& config, const std::string& id, bool use_username) {
  const std::string distribution = folder_text(config, "scripts_path") + "/security/" + id;
  const std::string common = folder_text(config, "security_scripts_path") + "/" + id;
  for (const std::string& path : {distribution, common}) {
    // A path that cannot be looked at (a link loop, a name too long) is no
    // program of ours: the target's own one is used.
    std::error_code unreadable;
    if (std::filesystem::is_regular_file(path, unreadable))
      return {.path = path, .chrooted = false, .use_username = use_username};
  }
  return {.path = "/usr/sbin/" + id, .chrooted = true, .use_username = use_username};
}

std::string config_text(const YAML::Node& value, std::string_view key) {
  return value_as<std::string>(value, ConfigLoader::config_file(), key);
}

std::vector<std::string> texts(const std::optional<YAML::Node>& list, std::string_view key) {
  return list && list->IsSequence()
             ? value_as<std::vector<std::string>>(*list, ConfigLoader::config_file(), key)
             : std::vector<std::string>{};
}

std::vector<ComponentId> identifiers(const std::optional<YAML::Node>& list, std::string_view key) {
  std::vector<ComponentId> result;
  for (auto& text : texts(list, key))
    result.emplace_back(std::move(text));
  return result;
}

std::shared_ptr<SecurityFeature> make_feature(const YAML::Node& config, const YAML::Node& item) {
  const auto id = config_text(required(item, "security_features", "id"), "security_features/id");
  check_feature_id(id);
  auto name = config_entry(item, "name");
  std::string display =
      name && name->IsScalar() ? name->Scalar() : SecurityFeature::get_name_by_id(id);
  auto packages = texts(config_entry(item, "packages"), "security_features/packages");
  auto use_username = config_entry(item, "use_username");
  Executable executable = control_program(config, id, use_username && truth_value(*use_username));
  std::string desc = packages.empty() ? "" : deferredtr("additional packages may be installed");
  return std::make_shared<SecurityFeature>(
      ComponentId(id), std::move(display), std::move(desc), "", true, false, true,
      identifiers(config_entry(item, "depends"), "security_features/depends"),
      std::move(executable), std::move(packages));
}

}  // namespace

std::shared_ptr<ArchivesSetting> SettingsManager::create_archives_setting(
    const YAML::Node& config) {
  ArchiveList archives;
  const YAML::Node listed = config_value(config, {"archives"});
  if (!listed.IsNull() && !listed.IsSequence())
    throw ConfigLoadError(ConfigLoader::config_file().string() + ": key 'archives' is not a list");
  for (const auto& item : listed) {
    const auto name = config_text(required(item, "archives", "name"), "archives/name");
    const auto path = config_text(required(item, "archives", "path"), "archives/path");
    std::optional<std::int64_t> size;
    if (auto value = config_entry(item, "size"))
      size = integer_value(*value, "archives/size");
    auto selected = config_entry(item, "selected");
    archives.push_back(std::make_shared<Archive>(ComponentId(name), name, "", true,
                                                 selected && truth_value(*selected), true,
                                                 std::vector<ComponentId>{}, path, size));
  }
  if (!archives.empty() &&
      std::none_of(archives.begin(), archives.end(), [](const auto& a) { return a->selected; }))
    archives.front()->selected = true;
  return std::make_shared<ArchivesSetting>(std::move(archives));
}

std::shared_ptr<TasksSetting> SettingsManager::create_tasks_setting(const YAML::Node& /*config*/,
                                                                    const YAML::Node& tasks) {
  if (!tasks.IsMap())
    throw ConfigLoadError("The task list is not a mapping of tasks");
  TaskList list;
  for (const auto& pair : tasks) {
    const YAML::Node& task = pair.second;
    std::string id = value_as<std::string>(pair.first, ConfigLoader::tasks_file(), "(task name)");
    auto description = config_entry(task, "Description");
    std::string name = description && description->IsScalar() ? description->Scalar() : "";
    const bool enabled = task_flag(task, id, "Enable", "no");
    const bool selected = task_flag(task, id, "Mark", "no");
    const bool visible = task_flag(task, id, "Show", "yes");
    list.push_back(std::make_shared<Task>(ComponentId(std::move(id)), std::move(name), "", enabled,
                                          selected, visible, std::vector<ComponentId>{}));
  }
  return std::make_shared<TasksSetting>(std::move(list), systeminfo->has_valid_repository,
                                        systeminfo->installedpkgs);
}

void SettingsManager::create_security_setting(const YAML::Node& config) {
  SecurityFeatureList features;
  const YAML::Node listed = config_value(config, {"security_features"});
  for (const auto& item : listed)
    features.push_back(make_feature(config, item));
  security.set(std::make_shared<SecuritySetting>(
      std::move(features), systeminfo->has_valid_repository, systeminfo->is_kiosk_session));
}

}  // namespace tevra_installer
