/*
 * Passes drawing through to the inner screen and steps in at two points: refresh paints the notice
 * over the forms' output just before it is sent, and read_key drops what is typed while the notice
 * is up. Both ask for the size afresh, so nothing needs resetting when the terminal grows.
 */
#include "cursesui/minimum_size_screen.h"

#include <algorithm>
#include <vector>

#include "cursesui/text.h"

namespace cursesui {

MinimumSizeScreen::MinimumSizeScreen(Screen& inner, Size least)
    : inner_(inner), least_(std::move(least)) {}

bool MinimumSizeScreen::too_small() const {
  return inner_.rows() < least_.rows || inner_.cols() < least_.cols;
}

void MinimumSizeScreen::refresh() {
  if (too_small())
    draw_too_small_text();
  inner_.refresh();
}

// In the middle of the screen, over whatever the forms drew: on a terminal
// only what is refreshed is seen.
void MinimumSizeScreen::draw_too_small_text() {
  const int rows = inner_.rows();
  const int cols = inner_.cols();
  const std::string text = least_.too_small_text ? least_.too_small_text(rows, cols) : "";
  std::vector<std::string> lines = wrap_message_lines(prepare_message(text), std::max(cols, 1));
  // With 2 rows and 5 wrapped lines the first 2 are kept, so top below never goes negative.
  if (static_cast<int>(lines.size()) > rows)
    lines.resize(static_cast<size_t>(std::max(rows, 0)));
  inner_.fill(0, 0, rows, cols, attr::Normal);
  const int top = (rows - static_cast<int>(lines.size())) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int left = std::max((cols - display_width(lines[i])) / 2, 0);
    inner_.put(top + static_cast<int>(i), left, lines[i], attr::Normal);
  }
  inner_.set_cursor(0, 0, false);
}

std::optional<Key> MinimumSizeScreen::read_key() {
  while (true) {
    std::optional<Key> key = inner_.read_key();
    // The size is asked after the read, so a key is judged by the size at its arrival.
    if (!key || *key == keys::Resize || !too_small())
      return key;
  }
}

}  // namespace cursesui
