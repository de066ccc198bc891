#include "cursesui/screen.h"

#include <atomic>

namespace cursesui {
namespace {
std::atomic<Screen*> active_screen{nullptr};
}

bool is_printable(Key key) {
  if (key.function)
    return false;
  return key.code >= 0x20 && key.code != 0x7F && !(key.code >= 0x80 && key.code < 0xA0);
}

Screen& Screen::active() {
  Screen* screen = active_screen.load();
  if (!screen)
    throw ScreenError("no screen is active");
  return *screen;
}

bool Screen::is_active() {
  return active_screen.load() != nullptr;
}

ScreenInstallation::ScreenInstallation(Screen& screen)
    : previous_(active_screen.exchange(&screen)) {}

ScreenInstallation::~ScreenInstallation() {
  active_screen.store(previous_);
}

std::recursive_mutex& screen_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace cursesui
