// The end-to-end tests' installer: fills the settings as a front end does
// (from the shipped configuration, with a layout chosen for the test's loop
// device and the values of a settings file) and runs the setup SetupCreator
// chooses. Progress and log lines go to standard output.
//
// Usage: tevra-e2e-install SETTINGS_FILE DEVICE TARGET MIRROR [ARCHIVE]
//   SETTINGS_FILE  KEY=VALUE lines: firmware, user, password, hostname, zone,
//                  locale, keyboard (tests/e2e/README.md); optionally layout, a
//                  file of the layout language whose {device} is DEVICE, in
//                  place of the shipped template, or template, the file name
//                  of another shipped template ("separate_home.conf"); and
//                  table, msdos or gpt, the GPT box of the disk page (default:
//                  gpt for uefi, msdos for bios)
//   DEVICE         the loop device to install onto (also the only disk the
//                  installer is offered: TEVRA_INSTALLER_DEVICES)
//   TARGET         folder the new system is mounted on
//   MIRROR         the Debian mirror to bootstrap from and to use as source
//   ARCHIVE        a system archive: installs from it instead of debootstrap
// Exits 0 after a successful installation, 1 after a failed one, 2 for a
// wrong call.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/disk/disks_layouts_manager.h"
#include "core/disk/old_disk_setting.h"
#include "core/logs/logger.h"
#include "core/settings/config.h"
#include "core/settings/disk.h"
#include "core/settings/hostname.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/settings/security.h"
#include "core/settings/system_locale.h"
#include "core/settings/tasks.h"
#include "core/settings/timezone.h"
#include "core/settings/user.h"
#include "core/setup/setup_creator.h"
#include "core/utils.h"

using namespace tevra_installer;

namespace {

std::map<std::string, std::string> read_settings(const std::string& file) {
  std::map<std::string, std::string> settings;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const char* key :
       {"firmware", "user", "password", "hostname", "zone", "locale", "keyboard"}) {
    if (!settings.contains(key))
      throw std::runtime_error(file + " has no " + key);
  }
  return settings;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// The disk page: the template named, else the one for the firmware, on the
// test's disk, or the layout text given.
void choose_layout(const std::string& device, bool uefi, bool gpt, const std::string& layout_file,
                   std::string wanted) {
  auto& old = SettingsManager::disk_layout->old_disks_setting();
  if (wanted.empty())
    wanted = uefi ? "efi.conf" : "standard.conf";
  for (const auto& config : old.disk_layout_configs()) {
    if (config->is_template && config->filename == wanted)
      old.set_selected_disk_layout_config(config);
  }
  for (const auto& candidate : OldDiskSetting::available_to_install_devices()) {
    if (candidate.device_node == device)
      old.set_device_to_install(candidate);
  }
  if (!old.device_to_install() || old.device_to_install()->device_node != device)
    throw std::runtime_error(device + " is not offered as a disk");
  old.set_use_gpt(gpt);
  std::optional<std::string> text;
  if (!layout_file.empty()) {
    std::ifstream in(layout_file);
    text = std::string(std::istreambuf_iterator<char>(in), {});
    if (!in)
      throw std::runtime_error("cannot read " + layout_file);
  }
  const auto [ok, error] = old.set_and_check_config(text);
  if (!ok)
    throw std::runtime_error("the layout does not fit: " + (error ? filled(*error) : ""));
}

void fill_settings(const std::map<std::string, std::string>& s, const std::string& device,
                   const std::string& target, const std::string& mirror,
                   const std::string& archive) {
  auto [config, tasks] = ConfigLoader::load();
  if (!archive.empty()) {
    YAML::Node entry;
    entry["name"] = "e2e";
    entry["path"] = archive;
    entry["selected"] = true;
    config["archives"].push_back(entry);
  }
  SettingsManager::create_settings(config, tasks);

  auto& disk = *SettingsManager::disk;
  disk.target_path = target;
  disk.debootstrap = Repository(mirror);
  disk.sources = {Repository(mirror)};
  disk.reboot_after_install = true;  // a logged no-op in the test environment

  // The layout is checked for the firmware when it is chosen.
  ::setenv("TEVRA_INSTALLER_TEST_FIRMWARE", s.at("firmware").c_str(), 1);
  const bool uefi = s.at("firmware") == "uefi";
  const std::string table = s.contains("table") ? s.at("table") : uefi ? "gpt" : "msdos";
  if (table != "gpt" && table != "msdos")
    throw std::runtime_error("table is " + table + ", not msdos or gpt");
  choose_layout(device, uefi, table == "gpt", s.contains("layout") ? s.at("layout") : "",
                s.contains("template") ? s.at("template") : "");

  SettingsManager::user->username = s.at("user");
  SettingsManager::user->password = s.at("password");
  SettingsManager::hostname->hostname = s.at("hostname");
  SettingsManager::timezone->selected = s.at("zone");
  const std::string locale = s.at("locale");
  SettingsManager::system_locale->selected =
      std::vector<std::string>{locale.substr(0, locale.find('.'))};
  std::vector<std::string> layouts;
  for (const auto& layout : split(s.at("keyboard"), ','))
    if (layout != LayoutSetting::additional_layout)
      layouts.push_back(layout);
  SettingsManager::layout->selected_layouts = layouts;
  // A lean system: no OS components, no security features.
  if (auto* task_setting = dynamic_cast<TasksSetting*>(SettingsManager::components.get().get())) {
    for (const auto& task : task_setting->tasks)
      task->selected = false;
  }
  for (const auto& feature : SettingsManager::security->features)
    feature->selected = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::cerr << "usage: tevra-e2e-install SETTINGS_FILE DEVICE TARGET MIRROR [ARCHIVE]\n";
    return 2;
  }
  if (!Utils::is_test_environment()) {
    std::cerr << "tevra-e2e-install: runs only with TEVRA_INSTALLER_TEST=1\n";
    return 2;
  }
  // The swap partition follows the memory size; keep it small on the image.
  Utils::set_system_ram_size_override(std::uint64_t{1} << 30);
  Logger::set_log_callback(
      [](const std::string& line) { std::cout << "log: " << line << std::endl; });
  ProgressManager::set_progress_callback([](int value, const std::string& description) {
    std::cout << "progress: " << value << " " << description << std::endl;
  });
  bool failed = true;
  ProgressManager::set_finished_callback([&failed](InstallationStatus& status) {
    failed = status.error;
    for (const auto& step : status.failed_steps)
      std::cout << "failed: " << step << std::endl;
    std::cout << "finished: " << (status.error ? "failed" : "success") << std::endl;
  });
  try {
    fill_settings(read_settings(argv[1]), argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
  } catch (const std::exception& e) {
    std::cerr << "tevra-e2e-install: " << e.what() << "\n";
    return 2;
  }
  std::unique_ptr<Setup> setup = SetupCreator::create();
  ProgressManager::start_timer();
  setup->setup();
  return failed ? 1 : 0;
}
