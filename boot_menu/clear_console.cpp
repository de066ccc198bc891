// Kept apart: the terminfo header defines macros ("lines", "columns") that
// clash with ordinary names elsewhere.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>

#include "boot_menu/utils.h"

namespace tevra_installer_launcher {

void clear_console() {
  int err = 0;
  // After curses has run, its terminal description is still loaded; a
  // second one would replace it under curses' feet.
  if (cur_term || setupterm(nullptr, STDOUT_FILENO, &err) == OK) {
    if (char* clear = tigetstr(const_cast<char*>("clear"));
        clear && clear != reinterpret_cast<char*>(-1)) {
      putp(clear);
      std::fflush(stdout);
      return;
    }
  }
  std::fputs("\033[H\033[2J", stdout);
  std::fflush(stdout);
}

}  // namespace tevra_installer_launcher
