#include "core/settings/config.h"

#include "core/utils.h"

namespace tevra_installer {

std::filesystem::path ConfigLoader::config_file() {
  return Utils::file_path({"config", "installer.yaml"});
}

std::filesystem::path ConfigLoader::tasks_file() {
  return Utils::file_path({"config", "tasks.yaml"});
}

YAML::Node ConfigLoader::load_mapping(const std::filesystem::path& file) {
  YAML::Node node;
  try {
    node = YAML::LoadFile(file.string());
  } catch (const YAML::BadFile&) {
    throw ConfigLoadError(file.string() + ": cannot be read");
  } catch (const YAML::Exception& e) {
    throw ConfigLoadError(file.string() + ": " + e.what());
  }
  if (node.IsNull())
    return YAML::Node(YAML::NodeType::Map);
  if (!node.IsMap())
    throw ConfigLoadError(file.string() + ": the top level is not a mapping");
  return node;
}

std::pair<YAML::Node, YAML::Node> ConfigLoader::load() {
  return {load_mapping(config_file()), load_mapping(tasks_file())};
}

YAML::Node config_value(const YAML::Node& node, std::initializer_list<std::string_view> keys) {
  YAML::Node current = node;
  std::string path;
  for (auto key : keys) {
    path += (path.empty() ? "" : "/") + std::string(key);
    const YAML::Node& parent = current;
    if (!parent.IsMap() || !parent[std::string(key)]) {
      throw ConfigLoadError(ConfigLoader::config_file().string() + ": missing key '" + path + "'");
    }
    current.reset(parent[std::string(key)]);
  }
  return current;
}

std::optional<YAML::Node> config_entry(const YAML::Node& node, const std::string& key) {
  if (!node.IsMap())
    return std::nullopt;
  const YAML::Node value = node[key];
  if (!value.IsDefined())
    return std::nullopt;
  return value;
}

}  // namespace tevra_installer
