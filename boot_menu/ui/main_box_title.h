#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot_menu/ui/translatable_text.h"
#include "core/tui/iterable_multi_line.h"
#include "cursesui/box.h"

namespace tevra_installer_launcher {

// A line of the menu: its text and what choosing it does.
using MenuLine = std::pair<std::string, std::function<void()>>;

// The menu list: choosing a line (Enter, Space) calls the line's action from
// the value-change check. Re-translation replaces the texts and keeps the
// actions. Scrolls one line at a time when the menu is taller than its box.
class ItemLine : public tevra_installer::IterableMultiLine<std::function<void()>> {
 public:
  ItemLine(cursesui::Form& parent, cursesui::WidgetOptions options, Options list = {});

  void set_up_handlers() override;
  // Calls the chosen line's action.
  void when_value_edited() override;
  // The list's own rows and the widest of the texts shown now.
  Area calculate_area_needed() const;
  // `base` widened to the longest of `row_texts`.
  static Area area_for(Area base, const std::vector<std::string>& row_texts);
  // Each shown row becomes two columns wider than the widest text.
  void resize() override;
  // Texts pair with lines by position: a line without a new text keeps its
  // own, extra texts are dropped, and no texts change nothing.
  void retranslate(std::optional<std::vector<std::string>> items = std::nullopt);
  // Sets the chosen line without the value-change check seeing a change.
  void set_value(std::optional<size_t> v);

  // The texts of the rows shown now, top down.
  std::vector<std::string> row_texts() const;

  // Width of every shown row; drawing stops at the widget's own width too,
  // so a row never reaches into the box's frame.
  int row_width = 0;

 protected:
  void draw_line(int row, size_t index, bool highlighted) override;
};

// The framed, titled menu around an ItemLine, which stands one row below the
// box's top and two columns right of its left edge.
class MainBoxTitle : public cursesui::BoxTitle<ItemLine> {
 public:
  using BoxTitle::BoxTitle;

  // Wide enough for the title + 10 and for the list; as high as the list's
  // rows + 2 once the list exists.
  Area calculate_area_needed() const;
  // `base`, widened for a title of `title_length` and for the list's area;
  // `list_rows` rows + 2 high when there is a list.
  static Area area_for(Area base, int title_length, std::optional<Area> list, int list_rows);
  // Moves the box and its list.
  void set_relyx(int y, int x) override;
  // Fits the list into the box's interior.
  void resize() override;
  void retranslate(std::optional<std::string> title = std::nullopt,
                   std::optional<std::vector<std::string>> items = std::nullopt);
  // Does nothing before the list exists.
  void set_value(std::optional<size_t> v);

 protected:
  void create() override;
};

}  // namespace tevra_installer_launcher
