// Times the toolkit in headless mode: an 80x24 form holding a list of 10,000
// lines is drawn, then scrolled from the first line to the last and back with
// Down and Up, one key at a time; every key is read, handled and answered by
// a redraw of the whole form, as in a real terminal. Prints the time of the
// first draw and the mean time per key (goal: under 1 ms).
// Usage: cursesui_list_bench [LINES]   (default 10000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cursesui/form.h"
#include "cursesui/multi_line.h"
#include "cursesui/virtual_screen.h"

using namespace cursesui;

namespace {

class ListForm : public Form {
 public:
  explicit ListForm(std::vector<std::string> lines)
      : Form(FormOptions{.name = "Benchmark"}), lines_(std::move(lines)) {}
  void create() override {
    list = &add<MultiLine<>>({}, {.values = std::move(lines_), .slow_scroll = true});
  }
  MultiLine<>* list = nullptr;

 private:
  std::vector<std::string> lines_;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  VirtualScreen screen(24, 80);
  ScreenInstallation installed(screen);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back("Line " + std::to_string(i) + ": Съешь же ещё этих мягких французских булок");

  auto start = std::chrono::steady_clock::now();
  auto form = make_form<ListForm>(std::move(lines));
  form->editing = true;
  form->display();
  const double first_draw = milliseconds_since(start);

  const int keys_pressed = 2 * (count - 1) + 1;
  for (int i = 0; i < count - 1; ++i)
    screen.push_key(keys::Down);
  for (int i = 0; i < count - 1; ++i)
    screen.push_key(keys::Up);
  screen.push_key(keys::Escape);
  start = std::chrono::steady_clock::now();
  form->list->edit();
  const double scrolling = milliseconds_since(start);

  if (form->list->cursor_line != 0 || screen.pending_keys() != 0) {
    std::fprintf(stderr, "the list did not scroll end to end\n");
    return 1;
  }
  std::printf(
      "list of %d lines: first draw %.3f ms; %d keys in %.1f ms, %.4f ms per key (goal < 1 ms)\n",
      count, first_draw, keys_pressed, scrolling, scrolling / keys_pressed);
  return 0;
}
