#include "cursesui/curses_screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {
// Our colour numbers, taken before curses.h turns the names into macros.
constexpr std::array<int, 8> kOurColors = {
    cursesui::COLOR_BLACK, cursesui::COLOR_RED,     cursesui::COLOR_GREEN, cursesui::COLOR_YELLOW,
    cursesui::COLOR_BLUE,  cursesui::COLOR_MAGENTA, cursesui::COLOR_CYAN,  cursesui::COLOR_WHITE};
}  // namespace

#include <curses.h>

#include "core/text_utils.h"

namespace cursesui {

static_assert(kOurColors == std::array<int, 8>{COLOR_BLACK, COLOR_RED, COLOR_GREEN, COLOR_YELLOW,
                                               COLOR_BLUE, COLOR_MAGENTA, COLOR_CYAN, COLOR_WHITE});

namespace {

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(kGuardedSignals)];

// Runs on a fatal signal while curses owns the terminal: give the terminal
// back, then die of the same signal under its former disposition.
extern "C" void restore_terminal_and_reraise(int signal_number) {
  endwin();
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
    if (kGuardedSignals[i] == signal_number)
      sigaction(signal_number, &saved_actions[i], nullptr);
  }
  raise(signal_number);
}

bool handled_by(const struct sigaction& action, void (*handler)(int)) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == handler;
}

// In place before the screen starts: curses puts handlers of its own on
// SIGINT and SIGTERM only where it finds the default disposition, and those
// end the process with exit(1) after leaving the screen a second time. A
// signal the process ignores stays ignored.
void install_signal_guard() {
  struct sigaction action {};
  action.sa_handler = restore_terminal_and_reraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
    sigaction(kGuardedSignals[i], nullptr, &saved_actions[i]);
    if (!handled_by(saved_actions[i], SIG_IGN))
      sigaction(kGuardedSignals[i], &action, nullptr);
  }
}

// A disposition set while the screen was up (the program ignoring SIGINT,
// say) is the program's and stays.
void remove_signal_guard() {
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
    struct sigaction current {};
    sigaction(kGuardedSignals[i], nullptr, &current);
    if (handled_by(current, restore_terminal_and_reraise))
      sigaction(kGuardedSignals[i], &saved_actions[i], nullptr);
  }
}

attr_t curses_attr(Attr a) {
  attr_t out = A_NORMAL;
  if (a & attr::Bold)
    out |= A_BOLD;
  if (a & attr::Reverse)
    out |= A_REVERSE;
  if (a & attr::Standout)
    out |= A_STANDOUT;
  if (a & attr::Underline)
    out |= A_UNDERLINE;
  if (a & attr::Dim)
    out |= A_DIM;
  return out;
}

void set_attr(Attr a) {
  wattr_set(stdscr, curses_attr(a), static_cast<short>(attr::pair_of(a)), nullptr);
}

std::optional<Key> function_key(int code) {
  if (code >= KEY_F(0) && code <= KEY_F(63))
    return Key::f(code - KEY_F(0));
  switch (code) {
    case KEY_UP:
      return keys::Up;
    case KEY_DOWN:
      return keys::Down;
    case KEY_LEFT:
      return keys::Left;
    case KEY_RIGHT:
      return keys::Right;
    case KEY_HOME:
      return keys::Home;
    case KEY_END:
      return keys::End;
    case KEY_PPAGE:
      return keys::PageUp;
    case KEY_NPAGE:
      return keys::PageDown;
    case KEY_BTAB:
      return keys::BackTab;
    case KEY_BACKSPACE:
      return keys::Backspace;
    case KEY_DC:
      return keys::Delete;
    case KEY_IC:
      return Key::fn(FunctionKey::Insert);
    case KEY_ENTER:
      return keys::KeypadEnter;
    case KEY_RESIZE:
      return keys::Resize;
    case KEY_MOUSE:
      return keys::Mouse;
    default:
      return std::nullopt;
  }
}

struct CloseStream {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using OutputStream = std::unique_ptr<FILE, CloseStream>;

// A descriptor of its own onto the terminal standard input reads from. A
// getty, a shell or a terminal emulator opens the terminal for reading and
// writing, and standard input then serves as it is; one opened for reading
// alone is opened again by its name.
int input_terminal_for_writing() {
  if (!::isatty(STDIN_FILENO))
    throw ScreenError(
        "standard input is not a terminal, which the screen reads keys from and draws on");
  const int mode = ::fcntl(STDIN_FILENO, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
      return fd;
  }
  const char* name = ::ttyname(STDIN_FILENO);
  if (!name)
    throw ScreenError(std::string("the terminal of standard input has no name: ") +
                      std::strerror(errno));
  const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    throw ScreenError("cannot open the terminal " + std::string(name) + ": " +
                      std::strerror(errno));
  return fd;
}

// A stream of its own onto the terminal standard input reads from, whatever
// standard output is.
OutputStream open_input_terminal() {
  const int fd = input_terminal_for_writing();
  OutputStream stream(::fdopen(fd, "w"));
  if (!stream) {
    const int error = errno;
    ::close(fd);
    throw ScreenError(std::string("cannot write to the terminal of standard input: ") +
                      std::strerror(error));
  }
  return stream;
}

}  // namespace

struct CursesScreen::Terminal {
  explicit Terminal(OutputStream stream) : output(std::move(stream)) {}
  // Curses lets go of the stream before it is closed.
  ~Terminal() {
    if (screen)
      delscreen(screen);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  OutputStream output;
  SCREEN* screen = nullptr;
};

CursesScreen::CursesScreen() : terminal_(std::make_unique<Terminal>(open_input_terminal())) {
  std::setlocale(LC_ALL, "");
  // An Escape is a key of its own here; do not wait long for a sequence.
  set_escdelay(25);
  // newterm, unlike initscr, reports a terminal it cannot use instead of
  // ending the process.
  install_signal_guard();
  terminal_->screen = newterm(nullptr, terminal_->output.get(), stdin);
  if (!terminal_->screen) {
    remove_signal_guard();
    throw ScreenError("cannot start the terminal screen");
  }
  set_term(terminal_->screen);
  if (::has_colors())
    start_color();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  reported_size_ = {rows(), cols()};
}

CursesScreen::~CursesScreen() {
  endwin();
  remove_signal_guard();
  terminal_.reset();
}

int CursesScreen::rows() const {
  return getmaxy(stdscr);
}

int CursesScreen::cols() const {
  return getmaxx(stdscr);
}

void CursesScreen::put(int y, int x, std::string_view text, Attr a) {
  if (y < 0 || y >= rows() || x < 0 || x >= cols())
    return;
  std::u32string cps = tevra_installer::decode_utf8(text);
  std::wstring wide(cps.begin(), cps.end());
  set_attr(a);
  // Writing into the last cell of the screen moves the cursor past the end and
  // reports an error that means nothing here.
  mvwaddnwstr(stdscr, y, x, wide.c_str(), static_cast<int>(wide.size()));
  set_attr(0);
}

void CursesScreen::fill(int y, int x, int height, int width, Attr a) {
  set_attr(a);
  for (int row = std::max(y, 0); row < std::min(y + height, rows()); ++row) {
    int start = std::max(x, 0);
    int end = std::min(x + width, cols());
    if (end > start)
      mvwhline(stdscr, row, start, ' ', end - start);
  }
  set_attr(0);
}

void CursesScreen::refresh() {
  wnoutrefresh(stdscr);
  doupdate();
}

void CursesScreen::set_cursor(int y, int x, bool visible) {
  curs_set(visible ? 1 : 0);
  if (visible)
    wmove(stdscr, y, x);
}

void CursesScreen::set_raw() {
  raw();
}

void CursesScreen::set_cbreak() {
  cbreak();
}

void CursesScreen::set_meta(bool on) {
  meta(stdscr, on ? TRUE : FALSE);
}

void CursesScreen::set_keypad(bool on) {
  keypad(stdscr, on ? TRUE : FALSE);
}

void CursesScreen::set_halfdelay(int tenths) {
  halfdelay(std::clamp(tenths, 1, 255));
  blocking_ = false;
}

void CursesScreen::set_blocking() {
  wtimeout(stdscr, -1);
  blocking_ = true;
}

void CursesScreen::follow_terminal_size() {
  struct winsize size {};
  if (::ioctl(::fileno(terminal_->output.get()), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0)
    return;
  if (size.ws_row == rows() && size.ws_col == cols())
    return;
  resize_term(size.ws_row, size.ws_col);
  // What a resized terminal shows is its own: the next refresh draws every
  // cell.
  clearok(curscr, TRUE);
}

std::optional<Key> CursesScreen::read_key() {
  {
    ScreenLock lock(screen_mutex());
    follow_terminal_size();
    const std::pair size{rows(), cols()};
    if (size != reported_size_) {
      reported_size_ = size;
      return keys::Resize;
    }
  }
  while (true) {
    wint_t ch = 0;
    errno = 0;
    int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) {
      if (!blocking_)
        return std::nullopt;
      // A read that waits for a key came back without one: the input has
      // ended, and every later read would come back at once.
      if (errno == EINTR)
        continue;
      throw ScreenError("the terminal's input has ended");
    }
    if (rc == KEY_CODE_YES) {
      if (ch == KEY_RESIZE)
        reported_size_ = {rows(), cols()};
      if (auto key = function_key(static_cast<int>(ch)))
        return key;
      continue;  // a key the toolkit has no name for
    }
    return Key::character(static_cast<char32_t>(ch));
  }
}

void CursesScreen::flush_input() {
  flushinp();
}

bool CursesScreen::has_colors() const {
  return ::has_colors();
}

void CursesScreen::use_default_colors() {
  if (::use_default_colors() == ERR)
    throw ScreenError("use_default_colors failed: the terminal has no default colours");
}

void CursesScreen::init_pair(int number, int foreground, int background) {
  if (::init_pair(static_cast<short>(number), static_cast<short>(foreground),
                  static_cast<short>(background)) == ERR)
    throw ScreenError("init_pair failed for pair " + std::to_string(number));
}

void CursesScreen::suspend() {
  def_prog_mode();
  endwin();
}

void CursesScreen::resume() {
  reset_prog_mode();
  clearok(curscr, TRUE);
  ::refresh();
}

}  // namespace cursesui
