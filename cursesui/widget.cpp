#include "cursesui/widget.h"

#include <algorithm>

#include "core/text_utils.h"
#include "cursesui/form.h"
#include "cursesui/text.h"

namespace cursesui {

Widget::Widget(Form& parent_form, WidgetOptions options)
    : parent(&parent_form),
      name(options.name),
      max_width(options.max_width),
      max_height(options.max_height),
      use_max_space(options.use_max_space),
      editable(options.editable),
      hidden(options.hidden),
      color(options.color),
      scroll_exit(options.scroll_exit),
      options_(std::move(options)) {}

void Widget::build() {
  // The form's next position is taken once: placed again, the widget stays.
  options_.rely = options_.rely.value_or(parent->nextrely);
  options_.relx = options_.relx.value_or(parent->nextrelx);
  parent->place(*this, options_);
  set_up_handlers();
  create();
}

void Widget::set_relyx(int y, int x) {
  options_.rely = y;
  options_.relx = x;
  if (y < 0)
    y += parent->lines;
  if (x < 0)
    x += parent->columns;
  rely = std::clamp(y, 0, std::max(parent->lines - 1, 0));
  relx = std::clamp(x, 0, std::max(parent->columns - 1, 0));
  width = std::clamp(width, 1, std::max(parent->columns_left(relx), 1));
  resize();
}

void Widget::place_again() {
  parent->place(*this, options_);
  resize();
}

void Widget::update(bool clear_first) {
  if (clear_first)
    clear();
}

void Widget::display() {
  ScreenLock lock(screen_mutex());
  update();
  Screen::active().refresh();
}

void Widget::clear() {
  parent->curses_pad().fill(rely, relx, height, width, parent->form_attr());
}

Attr Widget::role_attr(const std::string& fallback_role) const {
  return parent->theme_manager().findPair(this, color.empty() ? fallback_role : color);
}

void Widget::add_line(int row, int col, std::string_view text, Attr a, int max) {
  int room = width - col;
  if (max >= 0)
    room = std::min(room, max);
  if (room <= 0 || row < 0 || row >= height)
    return;
  parent->curses_pad().addstr(rely + row, relx + col, text, a, room);
}

void Widget::add_line(int row, int col, std::string_view text, const std::vector<Attr>& attrs,
                      int max) {
  const std::u32string cps = tevra_installer::decode_utf8(text);
  int used = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    const int w = char_width(cps[i]);
    if (max >= 0 && used + w > max)
      return;
    add_line(row, col + used, tevra_installer::encode_utf8(std::u32string(1, cps[i])),
             i < attrs.size() ? attrs[i] : attr::Normal, max >= 0 ? max - used : -1);
    used += w;
  }
}

std::vector<Attr> Widget::make_attributes_list(std::string_view text, Attr a) const {
  return std::vector<Attr>(tevra_installer::decode_utf8(text).size(), a);
}

bool Widget::do_colors() const {
  return Screen::active().has_colors();
}

void Widget::set_up_handlers() {
  if (set_up_handlers_hook)
    set_up_handlers_hook(*this);
  else
    default_set_up_handlers();
}

void Widget::default_set_up_handlers() {
  handlers.clear();
  complex_handlers.clear();
  auto bind = [this](Key key, void (Widget::*method)(Key)) {
    handlers[key] = [this, method](Key k) { (this->*method)(k); };
  };
  bind(keys::Tab, &Widget::h_exit_down);
  bind(keys::Enter, &Widget::h_exit_down);
  bind(keys::Return, &Widget::h_exit_down);
  bind(keys::Down, &Widget::h_exit_down);
  bind(keys::BackTab, &Widget::h_exit_up);
  bind(keys::Up, &Widget::h_exit_up);
  bind(keys::Left, &Widget::h_exit_left);
  bind(keys::Right, &Widget::h_exit_right);
  bind(keys::Escape, &Widget::h_exit_escape);
  bind(keys::Mouse, &Widget::h_exit_mouse);
}

void Widget::add_handlers(const HandlerTable& table) {
  for (const auto& [key, handler] : table)
    handlers[key] = handler;
}

void Widget::get_and_use_key_press() {
  if (get_and_use_key_press_hook)
    get_and_use_key_press_hook(*this);
  else
    default_get_and_use_key_press();
}

void Widget::default_get_and_use_key_press() {
  {
    ScreenLock lock(screen_mutex());
    Screen& screen = Screen::active();
    if (parent->keypress_timeout && *parent->keypress_timeout > 0)
      screen.set_halfdelay(*parent->keypress_timeout);
    else
      screen.set_blocking();
  }
  std::optional<Key> key = _get_ch();
  if (!key) {
    last_key_used = false;
    try_while_waiting();
    return;
  }
  handle_input(*key);
  if (check_value_change)
    when_check_value_changed();
  if (check_cursor_move)
    when_check_cursor_moved();
  try_adjust_widgets();
}

void Widget::try_while_waiting() {
  if (parent)
    parent->while_waiting();
}

std::optional<Key> Widget::_get_ch() {
  // The read itself runs without the screen lock: it blocks, and the wait
  // popup must be able to draw meanwhile.
  return Screen::active().read_key();
}

bool Widget::handle_input(Key key) {
  last_key_used = true;
  if (auto it = handlers.find(key); it != handlers.end()) {
    it->second(key);
    return true;
  }
  for (auto& [test, handler] : complex_handlers) {
    if (test(key)) {
      handler(key);
      return true;
    }
  }
  last_key_used = parent->handle_form_input(key);
  return last_key_used;
}

void Widget::when_check_value_changed() {
  if (!take_value_change())
    return;
  when_value_edited();
  if (value_changed_callback)
    value_changed_callback(*this);
}

void Widget::try_adjust_widgets() {
  parent->adjust_widgets();
}

void Widget::edit() {
  editing = true;
  how_exited = Exit::None;
  parent->display();
  while (editing && !hidden && parent->editing && !form_switch_pending()) {
    get_and_use_key_press();
    parent->while_editing(*this);
    if (last_key_used && !form_switch_pending())
      parent->display();
  }
  editing = false;
}

void Widget::h_exit_down(Key) {
  editing = false;
  how_exited = Exit::Down;
}

void Widget::h_exit_up(Key) {
  editing = false;
  how_exited = Exit::Up;
}

void Widget::h_exit_left(Key) {
  editing = false;
  how_exited = Exit::Left;
}

void Widget::h_exit_right(Key) {
  editing = false;
  how_exited = Exit::Right;
}

void Widget::h_exit_escape(Key) {
  editing = false;
  how_exited = Exit::Escape;
}

void Widget::h_exit_mouse(Key) {
  editing = false;
  how_exited = Exit::Mouse;
}

void Widget::h_select_exit(Key key) {
  h_exit_down(key);
}

}  // namespace cursesui
