#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cursesui/keys.h"

// The small screen interface every widget draws through. Two screens exist:
// the curses terminal (curses_screen.h, the one file that talks to curses)
// and the in-memory screen of the headless mode (virtual_screen.h).
namespace cursesui {

// Display attributes: a colour pair number and style bits.
using Attr = std::uint32_t;
namespace attr {
inline constexpr Attr Normal = 0;
inline constexpr Attr Bold = 1u << 0;
inline constexpr Attr Reverse = 1u << 1;
inline constexpr Attr Standout = 1u << 2;
inline constexpr Attr Underline = 1u << 3;
inline constexpr Attr Dim = 1u << 4;
constexpr Attr pair(int number) {
  return static_cast<Attr>(number) << 16;
}
constexpr int pair_of(Attr a) {
  return static_cast<int>(a >> 16);
}
}  // namespace attr

// The eight standard colours, numbered as curses numbers them.
enum Color : int {
  COLOR_BLACK = 0,
  COLOR_RED = 1,
  COLOR_GREEN = 2,
  COLOR_YELLOW = 3,
  COLOR_BLUE = 4,
  COLOR_MAGENTA = 5,
  COLOR_CYAN = 6,
  COLOR_WHITE = 7,
};

// Thrown when a terminal operation fails (no colours, terminal too small for
// curses to start) or when the headless key source runs dry.
class ScreenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Screen {
 public:
  virtual ~Screen() = default;

  virtual int rows() const = 0;
  virtual int cols() const = 0;

  // Writes text from (y, x) on, clipped at the right edge; positions are
  // absolute screen cells.
  virtual void put(int y, int x, std::string_view text, Attr a) = 0;
  // Fills a rectangle with blanks.
  virtual void fill(int y, int x, int height, int width, Attr a) = 0;
  // Shows what was drawn.
  virtual void refresh() = 0;
  // Where the terminal cursor rests; hidden when `visible` is false.
  virtual void set_cursor(int y, int x, bool visible) = 0;

  // Terminal modes, set before each key read by the key-reading behaviour.
  virtual void set_raw() = 0;
  virtual void set_cbreak() = 0;
  virtual void set_meta(bool on) = 0;
  virtual void set_keypad(bool on) = 0;
  // Wait at most `tenths` tenths of a second for a key (halfdelay).
  virtual void set_halfdelay(int tenths) = 0;
  // Wait for a key without limit.
  virtual void set_blocking() = 0;
  // One key, or nothing when a half-delay ran out. A resize comes as the
  // key keys::Resize, never dropped by flush_input. Throws ScreenError when
  // the input has ended.
  virtual std::optional<Key> read_key() = 0;
  // Drops keys typed ahead; a resize not yet read stays.
  virtual void flush_input() = 0;

  virtual bool has_colors() const = 0;
  virtual void use_default_colors() = 0;
  virtual void init_pair(int number, int foreground, int background) = 0;

  // Leaves and re-enters screen mode around a program run on the terminal.
  virtual void suspend() {}
  virtual void resume() {}
  // Takes the terminal's present size as rows() and cols(), also while no
  // key is read: curses itself learns of a resize only when it reads a key
  // or refreshes. Called under the screen lock.
  virtual void follow_terminal_size() {}

  // The screen the toolkit draws on, like curses' own process-wide screen.
  // Throws ScreenError when none is installed.
  static Screen& active();
  static bool is_active();
};

// Makes a screen the active one for its lifetime.
class ScreenInstallation {
 public:
  explicit ScreenInstallation(Screen& screen);
  ~ScreenInstallation();
  ScreenInstallation(const ScreenInstallation&) = delete;
  ScreenInstallation& operator=(const ScreenInstallation&) = delete;

 private:
  Screen* previous_;
};

// One lock for the whole screen: every drawing and refresh sequence and every
// key-read set-up holds it, so that the wait popup may draw from its timer
// thread while the UI thread is busy. Recursive, since a form's display draws
// its widgets, which lock again.
std::recursive_mutex& screen_mutex();
using ScreenLock = std::lock_guard<std::recursive_mutex>;

}  // namespace cursesui
