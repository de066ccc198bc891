#pragma once

#include <functional>
#include <string>

#include "cursesui/screen.h"

// A screen over another that shows the forms only at a least size. Below it
// a page cannot be laid out (its boxes overlap its frame, hints cover its
// lines): while the terminal is smaller, what the forms draw is not shown,
// the screen says instead that the terminal is too small, and the keys typed
// meanwhile are dropped, since no one sees what they would do. A resize
// reaches the forms as ever, so that they lay themselves out and draw again,
// and at a size large enough they are shown once more.
//   MinimumSizeScreen guard(Screen::active(), {24, 80, text_for_size});
//   ScreenInstallation installation(guard);
namespace cursesui {

class MinimumSizeScreen : public Screen {
 public:
  struct Size {
    int rows = 0;
    int cols = 0;
    // What to say at the terminal's present size, asked each time the text
    // is drawn (in the language of the moment); wrapped to the terminal.
    std::function<std::string(int rows, int cols)> too_small_text;
  };

  // `inner` must outlive the screen.
  MinimumSizeScreen(Screen& inner, Size least);

  // Whether the terminal is below the least size.
  bool too_small() const;

  int rows() const override { return inner_.rows(); }
  int cols() const override { return inner_.cols(); }
  void put(int y, int x, std::string_view text, Attr a) override { inner_.put(y, x, text, a); }
  void fill(int y, int x, int height, int width, Attr a) override {
    inner_.fill(y, x, height, width, a);
  }
  // Too small, shows the text in place of what the forms drew.
  void refresh() override;
  void set_cursor(int y, int x, bool visible) override { inner_.set_cursor(y, x, visible); }
  void set_raw() override { inner_.set_raw(); }
  void set_cbreak() override { inner_.set_cbreak(); }
  void set_meta(bool on) override { inner_.set_meta(on); }
  void set_keypad(bool on) override { inner_.set_keypad(on); }
  void set_halfdelay(int tenths) override { inner_.set_halfdelay(tenths); }
  void set_blocking() override { inner_.set_blocking(); }
  // The inner screen's keys; while too small, only resizes and the end of a
  // half-delay.
  std::optional<Key> read_key() override;
  void flush_input() override { inner_.flush_input(); }
  bool has_colors() const override { return inner_.has_colors(); }
  void use_default_colors() override { inner_.use_default_colors(); }
  void init_pair(int number, int foreground, int background) override {
    inner_.init_pair(number, foreground, background);
  }
  void suspend() override { inner_.suspend(); }
  void resume() override { inner_.resume(); }
  void follow_terminal_size() override { inner_.follow_terminal_size(); }

 private:
  void draw_too_small_text();

  Screen& inner_;
  Size least_;
};

}  // namespace cursesui
