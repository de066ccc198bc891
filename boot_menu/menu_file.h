#pragma once

#include <filesystem>
#include <string>

namespace tevra_installer_launcher {

// The text of a menu file, a file the root menu runs programs from. Every
// folder on the way to it, through links too, must be owned by root (under
// TEVRA_INSTALLER_TEST=1 also by the current user) and writable by no one
// else, a folder with the sticky bit excepted, since there nobody replaces
// what he does not own; the file itself the same, without the exception. So
// nobody else can put another file or link in its place, and the file is
// read through the descriptor whose rights were checked. Throws
// MenuConfigError naming the file, and the folder at fault.
std::string read_menu_file(const std::filesystem::path& file);

}  // namespace tevra_installer_launcher
