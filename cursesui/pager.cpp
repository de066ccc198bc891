#include "cursesui/pager.h"

#include <algorithm>

#include "cursesui/form.h"
#include "cursesui/text.h"

namespace cursesui {

Pager::Pager(Form& parent, WidgetOptions options, std::vector<std::string> lines, bool wrap)
    : Widget(parent, std::move(options)), values(std::move(lines)), autowrap(wrap) {}

Pager::Pager(Form& parent, WidgetOptions options, Options pager)
    : Widget(parent, std::move(options)),
      values(std::move(pager.values)),
      autowrap(pager.autowrap) {
  scroll_exit = pager.scroll_exit;
}

void Pager::set_up_handlers() {
  Widget::set_up_handlers();
  handlers[keys::Down] = [this](Key k) { h_scroll_line_down(k); };
  handlers[keys::Up] = [this](Key k) { h_scroll_line_up(k); };
  handlers[keys::PageDown] = [this](Key k) { h_scroll_page_down(k); };
  handlers[keys::PageUp] = [this](Key k) { h_scroll_page_up(k); };
  handlers[keys::Home] = [this](Key k) { h_show_beginning(k); };
  handlers[keys::End] = [this](Key k) { h_show_end(k); };
}

std::vector<std::string> Pager::display_lines() const {
  if (!autowrap)
    return values;
  std::vector<std::string> out;
  for (const std::string& line : values)
    for (std::string& piece : wrap_message_lines(line, std::max(width, 1)))
      out.push_back(std::move(piece));
  return out;
}

int Pager::line_count() const {
  return autowrap ? static_cast<int>(display_lines().size()) : static_cast<int>(values.size());
}

int Pager::last_page_start() const {
  return std::max(line_count() - height, 0);
}

void Pager::h_scroll_line_down(Key key) {
  if (scroll_line_down_hook)
    scroll_line_down_hook(*this, key);
  else
    default_h_scroll_line_down(key);
}

void Pager::default_h_scroll_line_down(Key key) {
  if (start_display_at >= last_page_start()) {
    start_display_at = last_page_start();
    if (scroll_exit)
      h_exit_down(key);
    return;
  }
  ++start_display_at;
}

void Pager::h_scroll_line_up(Key key) {
  if (start_display_at <= 0) {
    start_display_at = 0;
    if (scroll_exit)
      h_exit_up(key);
    return;
  }
  start_display_at = std::min(start_display_at - 1, last_page_start());
}

void Pager::h_scroll_page_down(Key) {
  start_display_at = std::min(start_display_at + std::max(height - 1, 1), last_page_start());
}

void Pager::h_scroll_page_up(Key) {
  start_display_at =
      std::max(std::min(start_display_at, last_page_start()) - std::max(height - 1, 1), 0);
}

void Pager::h_show_beginning(Key) {
  start_display_at = 0;
}

void Pager::h_show_end(Key) {
  start_display_at = last_page_start();
}

void Pager::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  std::vector<std::string> lines = display_lines();
  Attr a = role_attr("DEFAULT");
  int first = std::max(start_display_at, 0);
  for (int row = 0; row < height; ++row) {
    size_t index = static_cast<size_t>(first) + static_cast<size_t>(row);
    if (index >= lines.size())
      break;
    add_line(row, 0, lines[index], a);
  }
}

}  // namespace cursesui
