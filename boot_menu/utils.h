#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace tevra_installer_launcher {

// One configured menu item (an "item record").
struct MenuItem {
  std::string id;
  // English title, translated through the catalogue unless `titles` holds
  // the current installer locale or its language.
  std::string title;
  std::map<std::string, std::string> titles;
  // What the item does; empty when nothing can be called.
  std::function<void()> execute;
  // Runs only after the menu has ended and the console is cleared.
  bool exit_and_execute = false;
};

using MenuItems = std::vector<std::shared_ptr<const MenuItem>>;

// A menu file that cannot be used; the message names the file and the entry.
class MenuConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The boot menu's items, read from a YAML menu file:
//   items:
//     - id: console
//       title: "Console installer"
//       titles: {ru_RU: "..."}             # optional
//       program: [/usr/bin/prog, --locale, "{locale}"]   # or
//       action: poweroff                    # poweroff, reboot
//       exit_and_execute: true              # optional, default false
// A program is an absolute path run directly, without a shell or a PATH
// search; an argument that is exactly "{locale}" becomes the installer
// locale. The file and every folder above it must be owned by root and
// writable by no one else (menu_file.h), since the root boot menu runs what
// the file names.
class Config {
 public:
  Config() = delete;

  // The items of the menu file, read once and then kept.
  static const MenuItems& parse_main_menu_data();
  // The item's title in the current installer language.
  static std::string menu_data_text(const MenuItem& item);
  // The titles of parse_main_menu_data(), in order.
  static std::vector<std::string> get_main_menu_texts();

  // The data folder's "config/boot_menu.yaml" unless set.
  static std::filesystem::path menu_file();
  static void set_menu_file(const std::filesystem::path& file);
  // Forgets the file and the items read (test fixtures).
  static void reset();

  // Reads and checks one menu file.
  static MenuItems load(const std::filesystem::path& file);
  static MenuItems parse(const YAML::Node& root, const std::string& what);
};

// Runs a program with default signal dispositions and waits for it; throws
// std::runtime_error when it cannot be started or does not end with status 0.
void run_program(const std::vector<std::string>& argv);

// The installer locale, checked to have the form of a locale name.
std::string menu_locale();

// Clears the terminal through terminfo; no program is run.
void clear_console();

// Removes control characters, so that a configured text printed on the
// console cannot carry terminal escape sequences.
std::string printable_text(const std::string& text);

}  // namespace tevra_installer_launcher
