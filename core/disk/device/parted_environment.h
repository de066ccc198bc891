#pragma once

#include <string_view>

// Debian's libparted decides, while it loads, whether the machine is a Mac
// (its GPT code then keeps the protective MBR in Apple's form). Unless the
// environment variable PARTED_GPT_APPLE says so ("1": a Mac, anything else:
// not), it asks "dmidecode -s system-manufacturer" through a shell, which
// costs every program that loads libparted a child process at start.
//
// parted_environment.cpp gives the same answer without a child, from the
// manufacturer the kernel shows, and sets the variable from the constructor
// of a small library of its own, libtevra_parted_env, that the core needs
// before every other library: the loader then starts it right after the C
// library and before libparted. (An executable's .preinit_array runs too
// early: the C library, starting after it, puts back the environment the
// program was given.) A value the user set is left as it is.

namespace tevra_installer::parted_environment {

// Whether libparted takes a system manufacturer (the first line dmidecode
// prints) for Apple's: it compares the start of the line, ignoring case.
bool is_apple_manufacturer(std::string_view manufacturer);

// Whether the first line of the file names Apple; false when the file cannot
// be read.
bool file_names_apple(const char* path);

}  // namespace tevra_installer::parted_environment
