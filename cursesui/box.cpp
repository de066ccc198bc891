/*
 * Draws a frame along a widget's outermost cells, with the title set over the top edge.
 */
#include "cursesui/box.h"

namespace cursesui {

BoxBasic::BoxBasic(Form& parent, WidgetOptions options) : Widget(parent, std::move(options)) {
  editable = false;
}

void draw_box_frame(Widget& w, Attr a, bool focused) {
  if (w.width < 2 || w.height < 2)
    return;
  std::string middle;
  for (int i = 0; i < w.width - 2; ++i)
    middle += "─";
  w.add_line(0, 0, "┌" + middle + "┐", a);
  w.add_line(w.height - 1, 0, "└" + middle + "┘", a);
  for (int y = 1; y < w.height - 1; ++y) {
    w.add_line(y, 0, "│", a);
    w.add_line(y, w.width - 1, "│", a);
  }
  // Drawn after the top edge so that it overwrites it; at width 20 the title gets at most 16
  // columns, 2 to 17, which spares the corners.
  if (!w.name.empty())
    w.add_line(0, 2, " " + w.name + " ", a | attr::Bold | (focused ? attr::Reverse : attr::Normal),
               w.width - 4);
}

void BoxBasic::update(bool) {
  if (hidden)
    return;
  draw_box_frame(*this, role_attr("LABEL"));
}

}  // namespace cursesui
