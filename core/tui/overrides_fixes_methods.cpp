/*
 * Handles one key per call: puts the terminal into its input modes, reads a key and sends it to
 * the widget's handlers, then runs the change checks. The other functions fill the handler tables
 * that this dispatch uses, or move a pager.
 */
#include "core/tui/overrides_fixes_methods.h"

#include "cursesui/form.h"

namespace tevra_installer {

using namespace cursesui;

void WidgetOverride::set_up_handlers(Widget& widget) {
  widget.default_set_up_handlers();
  widget.handlers[AsciiCode::ALT_ESC] = [&widget](Key key) { widget.h_exit_escape(key); };
}

void WidgetOverride::get_and_use_key_press(Widget& widget) {
  const std::optional<int>& timeout = widget.parent->keypress_timeout;
  // A time-out of 0 counts as none, so the read then blocks.
  const bool timed = timeout && *timeout != 0;
  {
    // The lock covers the mode changes only and is released before the wait for a key.
    ScreenLock lock(screen_mutex());
    Screen& screen = Screen::active();
    screen.set_raw();
    screen.set_cbreak();
    screen.set_meta(true);
    screen.set_keypad(true);
    if (timed)
      screen.set_halfdelay(*timeout);
    else
      screen.set_blocking();
  }
  std::optional<Key> key = widget._get_ch();
  if (!key) {
    widget.last_key_used = false;
    if (timed)
      widget.try_while_waiting();
    return;
  }
  widget.handle_input(*key);
  if (widget.check_value_change)
    widget.when_check_value_changed();
  if (widget.check_cursor_move)
    widget.when_check_cursor_moved();
  widget.try_adjust_widgets();
}

void MiniButtonOverride::set_up_handlers(MiniButton& button) {
  button.Widget::set_up_handlers();
  button.handlers[keys::Space] = [&button](Key key) { button.h_select_exit(key); };
}

void PagerOverride::h_scroll_line_down(Pager& pager, Key) {
  ++pager.start_display_at;
  if (!pager.scroll_exit) {
    pager.start_display_at = std::min(pager.start_display_at, pager.last_page_start());
    return;
  }
  // With 10 lines and a height of 4, the pager leaves when the first shown line becomes 7.
  if (pager.start_display_at + pager.height >= pager.line_count() + 1) {
    pager.editing = false;
    pager.how_exited = cursesui::EXITED_DOWN;
  }
}

}  // namespace tevra_installer
