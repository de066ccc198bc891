#include "cursesui/virtual_screen.h"

#include <algorithm>

#include "core/text_utils.h"
#include "cursesui/text.h"

namespace cursesui {

VirtualScreen::VirtualScreen(int rows, int cols)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      cells_(static_cast<size_t>(rows_ * cols_)),
      pairs_(256) {}

void VirtualScreen::set_size(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  cells_.assign(static_cast<size_t>(rows_ * cols_), Cell{});
  keys_.push_back(keys::Resize);
}

void VirtualScreen::flush_input() {
  const bool resized = std::find(keys_.begin(), keys_.end(), keys::Resize) != keys_.end();
  keys_.clear();
  if (resized)
    keys_.push_back(keys::Resize);
}

void VirtualScreen::push_key(Key key) {
  keys_.push_back(key);
}

void VirtualScreen::push_keys(std::initializer_list<Key> keys) {
  for (Key key : keys)
    keys_.push_back(key);
}

void VirtualScreen::push_text(std::string_view text) {
  for (char32_t cp : tevra_installer::decode_utf8(text))
    keys_.push_back(Key::character(cp));
}

void VirtualScreen::put(int y, int x, std::string_view text, Attr a) {
  if (y < 0 || y >= rows_)
    return;
  for (char32_t cp : tevra_installer::decode_utf8(text)) {
    int w = char_width(cp);
    if (w == 0) {
      if (x > 0 && x <= cols_)
        cell(y, x - 1).text += cp;
      continue;
    }
    if (x < 0) {
      x += w;
      continue;
    }
    if (x + w > cols_)
      return;
    cell(y, x) = Cell{std::u32string(1, cp), a};
    if (w == 2)
      cell(y, x + 1) = Cell{U"", a};
    x += w;
  }
}

void VirtualScreen::fill(int y, int x, int height, int width, Attr a) {
  for (int row = std::max(y, 0); row < std::min(y + height, rows_); ++row)
    for (int col = std::max(x, 0); col < std::min(x + width, cols_); ++col)
      cell(row, col) = Cell{U" ", a};
}

std::string VirtualScreen::row_text(int y) const {
  std::u32string line;
  for (int x = 0; x < cols_; ++x)
    line += cell(y, x).text;
  return tevra_installer::encode_utf8(line);
}

std::string VirtualScreen::cells(int y, int x, int count) const {
  std::u32string out;
  for (int col = std::max(x, 0); col < std::min(x + count, cols_); ++col)
    out += cell(y, col).text;
  return tevra_installer::encode_utf8(out);
}

std::string VirtualScreen::text() const {
  std::string out;
  for (int y = 0; y < rows_; ++y) {
    out += row_text(y);
    out += '\n';
  }
  return out;
}

Attr VirtualScreen::attr_at(int y, int x) const {
  return cell(y, x).a;
}

void VirtualScreen::set_halfdelay(int tenths) {
  mode_calls_.push_back("halfdelay " + std::to_string(tenths));
  halfdelay_ = true;
}

void VirtualScreen::set_blocking() {
  mode_calls_.push_back("blocking");
  halfdelay_ = false;
}

std::optional<Key> VirtualScreen::read_key() {
  if (keys_.empty()) {
    if (halfdelay_)
      return std::nullopt;
    throw ScreenError("the headless key source has no more keys");
  }
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void VirtualScreen::use_default_colors() {
  if (!colors_)
    throw ScreenError("use_default_colors: the terminal has no colours");
  default_colors_ = true;
}

void VirtualScreen::init_pair(int number, int foreground, int background) {
  if (number <= 0 || number >= static_cast<int>(pairs_.size()))
    throw ScreenError("init_pair: no such pair " + std::to_string(number));
  pairs_[static_cast<size_t>(number)] = Pair{foreground, background};
}

int VirtualScreen::pair_foreground(int number) const {
  return pairs_.at(static_cast<size_t>(number)).foreground;
}

int VirtualScreen::pair_background(int number) const {
  return pairs_.at(static_cast<size_t>(number)).background;
}

}  // namespace cursesui
