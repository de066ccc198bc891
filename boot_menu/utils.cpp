#include "boot_menu/utils.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "boot_menu/menu_file.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

extern char** environ;

namespace tevra_installer_launcher {

namespace tv = tevra_installer;

namespace {

struct State {
  std::optional<std::filesystem::path> file;
  std::optional<MenuItems> items;
};

State& state() {
  static State s;
  return s;
}

std::string text_of(const YAML::Node& node, const char* key, const std::string& where) {
  const YAML::Node value = node[key];
  if (!value || !value.IsScalar())
    throw MenuConfigError(where + ": \"" + key + "\" must be a text");
  return value.as<std::string>();
}

std::function<void()> builtin_action(const std::string& name, const std::string& where) {
  if (name == "poweroff")
    return [] { tv::Utils::poweroff(); };
  if (name == "reboot")
    return [] { tv::Utils::reboot(); };
  throw MenuConfigError(where + ": unknown action \"" + name + "\"");
}

std::function<void()> program_action(const YAML::Node& node, const std::string& where) {
  if (!node.IsSequence() || node.size() == 0)
    throw MenuConfigError(where + ": \"program\" must be a list of arguments");
  std::vector<std::string> argv;
  for (const auto& arg : node) {
    if (!arg.IsScalar())
      throw MenuConfigError(where + ": every program argument must be a text");
    argv.push_back(arg.as<std::string>());
  }
  if (!std::filesystem::path(argv.front()).is_absolute())
    throw MenuConfigError(where + ": the program \"" + argv.front() +
                          "\" must be an absolute path");
  return [argv] {
    auto args = argv;
    for (auto& arg : args) {
      if (arg == "{locale}")
        arg = menu_locale();
    }
    run_program(args);
  };
}

MenuItem parse_item(const YAML::Node& node, const std::string& where) {
  if (!node.IsMap())
    throw MenuConfigError(where + ": an entry must be a mapping");
  MenuItem item;
  item.id = text_of(node, "id", where);
  item.title = text_of(node, "title", where);
  if (const auto titles = node["titles"]) {
    if (!titles.IsMap())
      throw MenuConfigError(where + ": \"titles\" must map locales to texts");
    for (const auto& t : titles) {
      if (!t.second.IsScalar())
        throw MenuConfigError(where + ": \"titles\" must map locales to texts");
      item.titles[t.first.as<std::string>()] = t.second.as<std::string>();
    }
  }
  bool has_action = static_cast<bool>(node["action"]);
  if (has_action == static_cast<bool>(node["program"]))
    throw MenuConfigError(where + ": give either \"action\" or \"program\"");
  item.execute = has_action ? builtin_action(text_of(node, "action", where), where)
                            : program_action(node["program"], where);
  if (const auto later = node["exit_and_execute"]) {
    if (!later.IsScalar() || (later.Scalar() != "true" && later.Scalar() != "false"))
      throw MenuConfigError(where + ": \"exit_and_execute\" must be true or false");
    item.exit_and_execute = later.Scalar() == "true";
  }
  return item;
}

}  // namespace

MenuItems Config::parse(const YAML::Node& root, const std::string& what) {
  if (!root.IsMap() || !root["items"] || !root["items"].IsSequence())
    throw MenuConfigError(what + ": \"items\" must be a list");
  MenuItems items;
  for (std::size_t i = 0; i < root["items"].size(); ++i) {
    std::string where = what + ", entry " + std::to_string(i + 1);
    items.push_back(std::make_shared<const MenuItem>(parse_item(root["items"][i], where)));
  }
  return items;
}

MenuItems Config::load(const std::filesystem::path& file) {
  const std::string text = read_menu_file(file);
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw MenuConfigError("the menu file " + file.string() + " cannot be read: " + e.what());
  }
  return parse(root, file.string());
}

std::filesystem::path Config::menu_file() {
  return state().file.value_or(tv::Utils::file_path({"config", "boot_menu.yaml"}));
}

void Config::set_menu_file(const std::filesystem::path& file) {
  state().file = file;
  state().items.reset();
}

void Config::reset() {
  state() = {};
}

const MenuItems& Config::parse_main_menu_data() {
  if (!state().items)
    state().items = load(menu_file());
  return *state().items;
}

std::string Config::menu_data_text(const MenuItem& item) {
  if (tv::SettingsManager::installer_locale) {
    const std::string& locale = tv::SettingsManager::installer_locale->selected;
    for (const auto& key : {locale, locale.substr(0, locale.find('_'))}) {
      if (auto it = item.titles.find(key); it != item.titles.end())
        return it->second;
    }
  }
  return tv::translate(item.title);
}

std::vector<std::string> Config::get_main_menu_texts() {
  std::vector<std::string> texts;
  for (const auto& item : parse_main_menu_data())
    texts.push_back(menu_data_text(*item));
  return texts;
}

std::string menu_locale() {
  std::string locale = tv::SettingsManager::installer_locale->selected;
  if (!tv::looks_like_locale(locale))
    throw std::runtime_error("the installer locale \"" + locale + "\" is no locale name");
  return locale;
}

void run_program(const std::vector<std::string>& argv) {
  // The menu ignores keyboard signals; the program it starts must not.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP, SIGTERM})
    sigaddset(&defaults, sig);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &unblocked);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv.front().c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error("cannot start " + argv.front());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("lost the program " + argv.front());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv.front() + " ended with a failure");
}

std::string printable_text(const std::string& text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = tv::next_code_point(text, pos);
    // A byte outside any UTF-8 sequence goes too: a lone 0x9B is the control
    // sequence introducer on an eight-bit terminal.
    const bool stray_byte = cp == 0xFFFD && pos - start == 1;
    if (stray_byte || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      continue;
    out.append(text, start, pos - start);
  }
  return out;
}

}  // namespace tevra_installer_launcher
