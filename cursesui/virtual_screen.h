#pragma once

#include <deque>
#include <string>
#include <vector>

#include "cursesui/screen.h"

// The headless screen: a grid of cells in memory and a queue of keys fed by
// the test. The grid reads back as text, so a test drives widgets with keys
// and checks what a user would see.
namespace cursesui {

class VirtualScreen : public Screen {
 public:
  VirtualScreen(int rows, int cols);

  // The key source: keys are read in the order they were queued.
  void push_key(Key key);
  void push_keys(std::initializer_list<Key> keys);
  // Each code point of the UTF-8 text as one typed character.
  void push_text(std::string_view text);
  size_t pending_keys() const { return keys_.size(); }

  // The screen as text: one line per row, wide characters once, trailing
  // blanks kept so that columns can be checked.
  std::string text() const;
  std::string row_text(int y) const;
  // The text of `count` cells of row y from column x on.
  std::string cells(int y, int x, int count) const;
  Attr attr_at(int y, int x) const;
  // How often refresh ran, and the mode calls in order ("raw", "cbreak", ...).
  int refresh_count() const { return refreshes_; }
  const std::vector<std::string>& mode_calls() const { return mode_calls_; }
  void clear_mode_calls() { mode_calls_.clear(); }
  void set_colors(bool on) { colors_ = on; }
  // A terminal resized by the user: the contents are lost and the resize
  // key is queued, as curses does.
  void set_size(int rows, int cols);
  int pair_foreground(int number) const;
  int pair_background(int number) const;
  bool default_colors_used() const { return default_colors_; }

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void put(int y, int x, std::string_view text, Attr a) override;
  void fill(int y, int x, int height, int width, Attr a) override;
  void refresh() override { ++refreshes_; }
  void set_cursor(int, int, bool) override {}
  void set_raw() override { mode_calls_.push_back("raw"); }
  void set_cbreak() override { mode_calls_.push_back("cbreak"); }
  void set_meta(bool on) override { mode_calls_.push_back(on ? "meta" : "nometa"); }
  void set_keypad(bool on) override { mode_calls_.push_back(on ? "keypad" : "nokeypad"); }
  void set_halfdelay(int tenths) override;
  void set_blocking() override;
  // Throws ScreenError when no key is queued and the read would block, so a
  // test that feeds too few keys fails instead of hanging.
  std::optional<Key> read_key() override;
  // A resize still queued stays, as the terminal screen keeps it.
  void flush_input() override;
  bool has_colors() const override { return colors_; }
  void use_default_colors() override;
  void init_pair(int number, int foreground, int background) override;

 private:
  struct Cell {
    std::u32string text = U" ";  // empty: right half of a wide character
    Attr a = 0;
  };
  struct Pair {
    int foreground = -1;
    int background = -1;
  };
  Cell& cell(int y, int x) { return cells_[static_cast<size_t>(y * cols_ + x)]; }
  const Cell& cell(int y, int x) const { return cells_[static_cast<size_t>(y * cols_ + x)]; }

  int rows_;
  int cols_;
  std::vector<Cell> cells_;
  std::deque<Key> keys_;
  bool halfdelay_ = false;
  int refreshes_ = 0;
  std::vector<std::string> mode_calls_;
  bool colors_ = true;
  bool default_colors_ = false;
  std::vector<Pair> pairs_;
};

}  // namespace cursesui
