#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tevra_installer_console {

// The keyboard of the running text console, as the system-language and
// switch-key screens change it: one variable line of the keyboard defaults
// file rewritten, then "setupcon --save".

// The keyboard defaults file of the running system. In the test environment
// the machine's own file is never touched: the file is the one named by
// TEVRA_INSTALLER_KEYBOARD_FILE, or none.
std::optional<std::filesystem::path> live_keyboard_file();

// A layout name the file may hold: [a-z0-9_-]+.
bool is_layout_name(const std::string& text);
// A switch-key option the file may hold: [A-Za-z0-9_:+-]+.
bool is_switch_key_option(const std::string& text);

// Replaces every line that starts with `variable`, optional blanks, "=",
// optional blanks and a quoted value (a non-empty one unless `empty_value`
// counts too) by `new_line`; the rest of such a line goes with it. Other
// lines stay; the lines are joined by line feeds, without one at the end.
// The file is written to a temporary file beside it and renamed over it, so
// it is never seen half written. Throws std::system_error when the file
// cannot be read or written.
void rewrite_keyboard_variable(const std::filesystem::path& file, const std::string& variable,
                               const std::string& new_line, bool empty_value = false);

// Rewrites the line in the live keyboard file and runs "setupcon --save"
// (a failing setupcon throws CommandError); in the test environment without
// a named file it only logs.
void apply_console_keyboard(const std::string& variable, const std::string& new_line,
                            bool empty_value = false);

}  // namespace tevra_installer_console
