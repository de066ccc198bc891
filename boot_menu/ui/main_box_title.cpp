#include "boot_menu/ui/main_box_title.h"

#include <algorithm>

#include "cursesui/form.h"
#include "cursesui/text.h"

namespace tevra_installer_launcher {

using cursesui::Key;
namespace keys = cursesui::keys;

namespace {

cursesui::MultiLineOptions<MenuLine> slow_scrolling(cursesui::MultiLineOptions<MenuLine> list) {
  list.slow_scroll = true;
  return list;
}

}  // namespace

ItemLine::ItemLine(cursesui::Form& parent, cursesui::WidgetOptions options, Options list)
    : IterableMultiLine(parent, std::move(options), slow_scrolling(std::move(list))) {}

void ItemLine::set_up_handlers() {
  IterableMultiLine::set_up_handlers();
  // The help line names Enter as a key that runs the line, like Space; the
  // list itself stays, since the menu runs many actions in turn.
  for (Key key : {keys::Enter, keys::Return, keys::KeypadEnter})
    handlers[key] = [this](Key k) { h_select(k); };
}

void ItemLine::when_value_edited() {
  if (!value || *value >= values.size())
    return;
  // A copy: the action may re-translate the menu, which replaces `values`.
  const std::function<void()> action = values[*value].second;
  if (action)
    action();
}

std::vector<std::string> ItemLine::row_texts() const {
  std::vector<std::string> texts;
  const size_t first = static_cast<size_t>(std::max(start_display_at, 0));
  for (size_t i = first; i < values.size() && i < first + static_cast<size_t>(rows_shown()); ++i)
    texts.push_back(display_value(values[i]));
  return texts;
}

Area ItemLine::area_for(Area base, const std::vector<std::string>& row_texts) {
  for (const auto& text : row_texts)
    base.cols = std::max(base.cols, cursesui::text_length(text));
  return base;
}

Area ItemLine::calculate_area_needed() const {
  return area_for({rows_shown(), 0}, row_texts());
}

void ItemLine::resize() {
  IterableMultiLine::resize();
  row_width = calculate_area_needed().cols + 2;
}

void ItemLine::retranslate(std::optional<std::vector<std::string>> items) {
  if (!items)
    return;
  for (size_t i = 0; i < values.size() && i < items->size(); ++i)
    values[i].first = (*items)[i];
}

void ItemLine::set_value(std::optional<size_t> v) {
  value = v;
  _old_value.set(value_type(v));
}

void ItemLine::draw_line(int row, size_t index, bool highlighted) {
  cursesui::Attr a = role_attr("DEFAULT");
  if (line_is_chosen(index))
    a |= cursesui::attr::Bold;
  if (highlighted)
    a |= cursesui::attr::Reverse;
  add_line(row, 0, display_line(index), a, row_width > 0 ? row_width : -1);
}

Area MainBoxTitle::area_for(Area base, int title_length, std::optional<Area> list, int list_rows) {
  base.cols = std::max(base.cols, title_length + 10);
  if (list) {
    base.cols = std::max(base.cols, list->cols);
    base.rows = list_rows + 2;
  }
  return base;
}

Area MainBoxTitle::calculate_area_needed() const {
  // What the frame itself needs: the list two columns in, one blank column
  // and the frame after its widest text, so no text runs into the frame.
  Area frame{height, 0};
  std::optional<Area> list;
  int rows = 0;
  if (entry_widget) {
    list = entry_widget->calculate_area_needed();
    frame.cols = list->cols + 4;
    rows = entry_widget->rows_shown();
  }
  return area_for(frame, cursesui::text_length(name), list, rows);
}

void MainBoxTitle::create() {
  BoxTitle::create();
  entry_widget->set_relyx(rely + 1, relx + 2);
}

void MainBoxTitle::set_relyx(int y, int x) {
  BoxTitle::set_relyx(y, x);
  if (entry_widget)
    entry_widget->set_relyx(y + 1, x + 2);
}

void MainBoxTitle::resize() {
  if (!entry_widget)
    return;
  entry_widget->width = std::max(width - 3, 1);
  entry_widget->height = std::max(height - 2, 1);
  entry_widget->keep_cursor_in_view();
  entry_widget->resize();
}

void MainBoxTitle::retranslate(std::optional<std::string> title,
                               std::optional<std::vector<std::string>> items) {
  name = title.value_or("");
  if (entry_widget)
    entry_widget->retranslate(std::move(items));
}

void MainBoxTitle::set_value(std::optional<size_t> v) {
  if (entry_widget)
    entry_widget->set_value(v);
}

}  // namespace tevra_installer_launcher
