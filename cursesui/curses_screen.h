#pragma once

#include <memory>
#include <utility>

#include "cursesui/screen.h"

// The terminal screen. Constructing it enters curses mode (locale from the
// environment, colours started when the terminal has them); destroying it
// leaves curses mode. The screen is drawn on the terminal that standard input
// reads from, whatever standard output is (a pipe to `tee`, a file): curses
// sets the terminal's modes through the descriptor it draws on, and keys are
// read in those modes. Without a terminal on standard input the constructor
// throws ScreenError. A read that waits for a key throws ScreenError once the
// input has ended. While one exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT
// restore the terminal before the process ends as the signal says, so no exit
// path leaves the terminal raw, and the process then dies of the signal itself
// (curses' own handlers are kept out). A signal ignored when the screen starts
// stays ignored; a disposition the program sets meanwhile stays when it goes.
namespace cursesui {

class CursesScreen : public Screen {
 public:
  CursesScreen();
  ~CursesScreen() override;
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  int rows() const override;
  int cols() const override;
  void put(int y, int x, std::string_view text, Attr a) override;
  void fill(int y, int x, int height, int width, Attr a) override;
  void refresh() override;
  void set_cursor(int y, int x, bool visible) override;
  void set_raw() override;
  void set_cbreak() override;
  void set_meta(bool on) override;
  void set_keypad(bool on) override;
  void set_halfdelay(int tenths) override;
  void set_blocking() override;
  std::optional<Key> read_key() override;
  void flush_input() override;
  bool has_colors() const override;
  void use_default_colors() override;
  void init_pair(int number, int foreground, int background) override;
  void suspend() override;
  void resume() override;
  void follow_terminal_size() override;

 private:
  // The terminal drawn on and curses' screen over it.
  struct Terminal;
  std::unique_ptr<Terminal> terminal_;
  // Whether key reads wait without limit (curses' own default).
  bool blocking_ = true;
  // The size the last resize key reported (or the start's): a resize curses
  // learnt of while no key was read, its key dropped with typed-ahead keys,
  // is reported by the next read all the same.
  std::pair<int, int> reported_size_{0, 0};
};

}  // namespace cursesui
