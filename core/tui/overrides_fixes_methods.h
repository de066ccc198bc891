#pragma once

#include "cursesui/button.h"
#include "cursesui/pager.h"
#include "cursesui/widget.h"

// Replacements of four key-handling behaviours of the toolkit, installed by a
// front end once at start-up, before any form is built:
//   cursesui::Widget::set_up_handlers_hook = &WidgetOverride::set_up_handlers;
//   cursesui::Widget::get_and_use_key_press_hook = &WidgetOverride::get_and_use_key_press;
//   cursesui::MiniButton::set_up_handlers_hook = &MiniButtonOverride::set_up_handlers;
//   cursesui::Pager::scroll_line_down_hook = &PagerOverride::h_scroll_line_down;
// Each is independent: the boot menu installs only the first two.
namespace tevra_installer {

// Key codes the toolkit has no name for.
struct AsciiCode {
  AsciiCode() = delete;
  // Escape with the eighth bit set (155, 0x9B): a second Escape. As a typed
  // character it is U+009B, never a byte of a UTF-8 sequence.
  static constexpr cursesui::Key ALT_ESC = cursesui::Key::character(155);
};

struct WidgetOverride {
  WidgetOverride() = delete;
  // The toolkit's table plus ALT_ESC leaving as Escape does.
  static void set_up_handlers(cursesui::Widget& widget);
  // Sets raw, cbreak, meta and keypad mode for every key, reads one key
  // (with the form's key-press time-out, if any) and dispatches it exactly as
  // read: an Escape is never combined with the key after it.
  static void get_and_use_key_press(cursesui::Widget& widget);
};

struct MiniButtonOverride {
  MiniButtonOverride() = delete;
  // The base widget's table plus Space selecting the button and leaving it.
  static void set_up_handlers(cursesui::MiniButton& button);
};

struct PagerOverride {
  PagerOverride() = delete;
  // One line down. With scroll_exit the pager leaves downward once its first
  // shown line plus its height passes the number of lines; without it, it
  // stops at its last page.
  static void h_scroll_line_down(cursesui::Pager& pager, cursesui::Key input);
};

}  // namespace tevra_installer
