#pragma once

#include <string>
#include <vector>

#include "cursesui/widget.h"

// Read-only lines of text that scroll. Keys: Up/Down one line, PageUp/
// PageDown a page, Home/End the ends, Tab and Escape leave. With autowrap,
// lines wider than the pager wrap. Without scroll_exit the pager stops at its
// last page; with it, moving past the last line leaves the pager downward
// and moving above the first leaves it upward.
namespace cursesui {

// The pager's own options, for a pager built inside a box.
struct PagerOptions {
  std::vector<std::string> values;
  bool autowrap = false;
  bool scroll_exit = false;
};

class Pager : public Widget {
 public:
  using Options = PagerOptions;
  Pager(Form& parent, WidgetOptions options, std::vector<std::string> values = {},
        bool autowrap = false);
  Pager(Form& parent, WidgetOptions options, Options pager);

  int needed_height() const override { return 0; }
  void set_up_handlers() override;
  void update(bool clear = true) override;

  // The line-down key: the installed scroll_line_down_hook, else the
  // toolkit's own default_h_scroll_line_down.
  void h_scroll_line_down(Key key);
  void default_h_scroll_line_down(Key key);
  void h_scroll_line_up(Key = {});
  void h_scroll_page_down(Key = {});
  void h_scroll_page_up(Key = {});
  void h_show_beginning(Key = {});
  void h_show_end(Key = {});

  // The lines as shown: `values`, wrapped when autowrap is on.
  std::vector<std::string> display_lines() const;
  int line_count() const;
  // The first line shown when the last page is in view.
  int last_page_start() const;

  static inline std::function<void(Pager&, Key)> scroll_line_down_hook;

  std::vector<std::string> values;
  bool autowrap = false;
  // Index of the first shown line; drawing copes with any value.
  int start_display_at = 0;
};

}  // namespace cursesui
