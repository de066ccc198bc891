#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <yaml-cpp/yaml.h>

#include "core/utils.h"
#include "tests/support/test_support.h"

// A data folder for boot-menu runs: a copy of the installer's own data with
// English as the default installer language and a menu of harmless test
// lines. record.sh appends its arguments, one line per run, to "record".
namespace tevra_test {

class BootMenuData {
 public:
  BootMenuData() {
    namespace fs = std::filesystem;
    fs::copy(tevra_installer::Utils::data_dir(), data_, fs::copy_options::recursive);
    const fs::path config = data_ / "config" / "installer.yaml";
    YAML::Node node = YAML::LoadFile(config.string());
    node["installer_locale"]["default"] = "en_US";
    YAML::Emitter out;
    out << node;
    dir_.write("data/config/installer.yaml", out.c_str());
    record_script =
        dir_.write("record.sh", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/record\"\n", true);
    write_menu(
        "items:\n"
        "  - {id: first, title: First, program: [" +
        record_script.string() +
        ", first]}\n"
        "  - {id: second, title: Second, program: [" +
        record_script.string() +
        ", second, \"{locale}\"]}\n"
        "  - {id: later, title: Later, exit_and_execute: true, program: [" +
        record_script.string() + ", later, \"{locale}\"]}\n");
  }

  // Replaces the menu file; the boot menu takes it only from a file that no
  // one but its owner may write.
  std::filesystem::path write_menu(const std::string& body) {
    auto file = dir_.write("data/config/boot_menu.yaml", body);
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    return file;
  }
  // What record.sh was called with, one line per run.
  std::string record() const {
    auto file = dir_ / "record";
    return std::filesystem::exists(file) ? read_text(file) : "";
  }

  std::filesystem::path path() const { return data_; }
  std::filesystem::path menu_file() const { return data_ / "config" / "boot_menu.yaml"; }

  TempDir dir_;
  const std::filesystem::path data_ = dir_ / "data";
  std::filesystem::path record_script;
};

}  // namespace tevra_test
