#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "cursesui/form.h"
#include "cursesui/text.h"

// A label (`name`) followed by an entry widget of type Entry that starts at
// column begin_entry_at. The entry is built in the second construction
// phase from entry options (Entry::Options, its `value` member set from the
// titled field's `value` option when one is given). Editing the field edits
// the entry. The field's value is read and written through get_value() and
// set_value(), which a derived field may replace.
namespace cursesui {

template <typename Entry>
struct TitleTextOptions {
  int begin_entry_at = 16;
  std::optional<typename Entry::value_type> value;
  typename Entry::Options entry{};
};

template <typename Entry>
class TitleText : public Widget {
 public:
  using Options = TitleTextOptions<Entry>;
  using value_type = typename Entry::value_type;

  TitleText(Form& parent, WidgetOptions options, Options title = {})
      : Widget(parent, std::move(options)),
        begin_entry_at(title.begin_entry_at),
        value_option_(std::move(title.value)),
        entry_options_(std::move(title.entry)) {}

  int needed_height() const override { return 1; }

  virtual value_type get_value() const {
    if (entry_widget)
      return entry_widget->value;
    return value_option_.value_or(value_type{});
  }
  virtual void set_value(const value_type& value) {
    if (entry_widget)
      entry_widget->value = value;
    else
      value_option_ = value;
  }
  value_type value() const { return get_value(); }

  // The entry keeps its column and takes the rest of the row.
  void resize() override {
    if (!entry_widget)
      return;
    const int column = std::min(begin_entry_at, std::max(width - 1, 0));
    entry_widget->rely = rely;
    entry_widget->relx = relx + column;
    entry_widget->width = std::max(width - column, 1);
    entry_widget->height = height;
    entry_widget->resize();
  }

  void update(bool clear_first = true) override {
    if (hidden)
      return;
    if (clear_first)
      clear();
    Attr label = role_attr("LABEL");
    if (editing)
      label |= attr::Bold;
    add_line(0, 0, name, label, std::max(begin_entry_at - 1, 0));
    if (entry_widget) {
      entry_widget->update(clear_first);
    }
  }

  void edit() override {
    editing = true;
    entry_widget->edit();
    how_exited = entry_widget->how_exited;
    editing = false;
  }

  int begin_entry_at = 16;
  std::unique_ptr<Entry> entry_widget;

 protected:
  void create() override {
    typename Entry::Options options = entry_options_;
    if (value_option_)
      options.value = *value_option_;
    int column = std::min(begin_entry_at, std::max(width - 1, 0));
    entry_widget = std::make_unique<Entry>(*parent,
                                           WidgetOptions{.name = name,
                                                         .rely = rely,
                                                         .relx = relx + column,
                                                         .width = std::max(width - column, 1),
                                                         .height = height,
                                                         .color = color},
                                           options);
    entry_widget->build();
  }

 private:
  std::optional<value_type> value_option_;
  typename Entry::Options entry_options_;
};

}  // namespace cursesui
