#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <yaml-cpp/yaml.h>

namespace tevra_installer {

// A configuration file that cannot be read, or a key it lacks. The message
// names the file and the key.
class ConfigLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the installer configuration ("config/installer.yaml") and the task
// list ("config/tasks.yaml") from the data folder.
class ConfigLoader {
 public:
  ConfigLoader() = delete;

  // (configuration mapping, task mapping)
  static std::pair<YAML::Node, YAML::Node> load();

  static std::filesystem::path config_file();
  static std::filesystem::path tasks_file();

  // Reads one file that must hold a mapping.
  static YAML::Node load_mapping(const std::filesystem::path& file);
};

// The value under a path of keys, e.g. config_value(config, {"info", "arch"});
// throws ConfigLoadError naming the configuration file and the missing key.
YAML::Node config_value(const YAML::Node& node, std::initializer_list<std::string_view> keys);

// The entry under `key` when the node is a mapping that has it (a null value
// included); nothing otherwise, and no error.
std::optional<YAML::Node> config_entry(const YAML::Node& node, const std::string& key);

// A value converted to T; a value of the wrong type is a ConfigLoadError
// naming the file and the key path ("repos/sources") it was found under.
template <typename T>
T value_as(const YAML::Node& value, const std::filesystem::path& file, std::string_view key) {
  try {
    return value.as<T>();
  } catch (const YAML::Exception&) {
    throw ConfigLoadError(file.string() + ": key '" + std::string(key) +
                          "' has a value of the wrong type");
  }
}

// Same as config_value, converted; a value of the wrong type is an error
// naming the key too.
template <typename T>
T config_as(const YAML::Node& node, std::initializer_list<std::string_view> keys) {
  std::string path;
  for (auto k : keys)
    path += (path.empty() ? "" : "/") + std::string(k);
  return value_as<T>(config_value(node, keys), ConfigLoader::config_file(), path);
}

}  // namespace tevra_installer
