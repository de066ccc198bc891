#pragma once

#include <memory>
#include <string>

#include "cursesui/form.h"

// Frames. BoxBasic draws a frame with its title `name` and nothing else: it
// never clears its interior, so widgets drawn before it stay. BoxTitle
// frames one contained widget (Entry) and edits it, its title in reverse
// video meanwhile; the entry is built with the box and reachable as
// entry_widget.
namespace cursesui {

class BoxBasic : public Widget {
 public:
  BoxBasic(Form& parent, WidgetOptions options);

  int needed_height() const override { return 3; }
  void update(bool clear = true) override;
};

// Draws a frame of the widget's size with its title; a focused frame's
// title in reverse video.
void draw_box_frame(Widget& widget, Attr a, bool focused = false);

template <typename Entry>
class BoxTitle : public BoxBasic {
 public:
  using EntryOptions = typename Entry::Options;

  BoxTitle(Form& parent, WidgetOptions options, EntryOptions entry = {})
      : BoxBasic(parent, std::move(options)), entry_options_(std::move(entry)) {
    editable = true;
  }

  int needed_height() const override { return 0; }
  // The entry fills the frame.
  void resize() override {
    if (!entry_widget)
      return;
    entry_widget->rely = rely + 1;
    entry_widget->relx = relx + 1;
    entry_widget->width = std::max(width - 2, 1);
    entry_widget->height = std::max(height - 2, 1);
    entry_widget->resize();
  }
  void update(bool clear_first = true) override {
    if (hidden)
      return;
    if (clear_first)
      clear();
    if (entry_widget) {
      entry_widget->update(false);
    }
    // A pager draws no cursor: only the title tells that it has the focus.
    draw_box_frame(*this, role_attr("LABEL"), editing);
  }
  void edit() override {
    editing = true;
    entry_widget->edit();
    how_exited = entry_widget->how_exited;
    editing = false;
  }

  std::unique_ptr<Entry> entry_widget;

 protected:
  void create() override {
    entry_widget = std::make_unique<Entry>(*parent,
                                           WidgetOptions{.rely = rely + 1,
                                                         .relx = relx + 1,
                                                         .width = std::max(width - 2, 1),
                                                         .height = std::max(height - 2, 1)},
                                           entry_options_);
    entry_widget->build();
  }

 private:
  EntryOptions entry_options_;
};

}  // namespace cursesui
