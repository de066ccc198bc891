#include "core/tui/activity_popup.h"

#include <algorithm>

#include "core/number_text.h"
#include "cursesui/pager.h"
#include "cursesui/popup.h"
#include "cursesui/screen.h"
#include "cursesui/text.h"

namespace tevra_installer {
namespace {

// A program's line may carry what a terminal would act on (a carriage
// return of a progress meter, an escape sequence): each control character
// becomes a blank, so that the line takes the cells it is measured for.
std::string printable(const std::string& line) {
  std::string shown = line;
  std::replace_if(
      shown.begin(), shown.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, ' ');
  return shown;
}

// The line in `count` rows of `width` columns, blank rows below a short
// one; a longer one ends in "…" where it is cut.
std::vector<std::string> line_rows(const std::string& line, int width, int count) {
  std::vector<std::string> rows = cursesui::wrap_message_lines(printable(line), width);
  if (static_cast<int>(rows.size()) > count) {
    rows.resize(static_cast<size_t>(count));
    rows.back() = cursesui::clip_to_width(rows.back(), width - 1) + "…";
  }
  rows.resize(static_cast<size_t>(count));
  return rows;
}

}  // namespace

ActivityPopup::ActivityPopup(cursesui::Form& screen, std::string title, std::string message)
    : screen_(screen), title_(std::move(title)), message_(std::move(message)) {}

ActivityPopup::~ActivityPopup() = default;

std::vector<std::string> ActivityPopup::rows(const std::string& line, const std::string& note,
                                             int width) const {
  std::vector<std::string> shown =
      cursesui::wrap_message_lines(cursesui::prepare_message(message_), width);
  shown.emplace_back();
  for (std::string& row : line_rows(line, width, kLineRows))
    shown.push_back(std::move(row));
  shown.emplace_back();
  shown.push_back(cursesui::clip_to_width(note, width));
  return shown;
}

int ActivityPopup::width() const {
  const int available = screen_.useable_space().second;
  // The frame shows the title between its corners, a blank on either side.
  return std::min(std::max(std::min(available - 4, kWidest), cursesui::text_length(title_) + 4),
                  std::max(available, 1));
}

bool ActivityPopup::fits(const std::string& line) const {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  // The text starts two columns in and ends before the right frame.
  const int columns = std::max(width() - 3, 1);
  return static_cast<int>(cursesui::wrap_message_lines(printable(line), columns).size()) <=
         kLineRows;
}

void ActivityPopup::build() {
  const auto [available_height, available_width] = screen_.useable_space();
  const int width = this->width();
  // The text starts two columns in and ends before the right frame.
  const int height = static_cast<int>(rows({}, {}, width - 3).size()) + 2;
  popup_ = cursesui::make_form<cursesui::Popup>(
      cursesui::FormOptions{.name = title_,
                            .lines = height,
                            .columns = width,
                            .show_atx = static_cast<int>(floor_div(available_width - width, 2)),
                            .show_aty = static_cast<int>(floor_div(available_height - height, 2)),
                            .color = "STANDOUT"});
  popup_->add<cursesui::Pager>({.editable = false});
}

void ActivityPopup::show(const std::string& line, const std::string& note) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  cursesui::Screen& terminal = cursesui::Screen::active();
  const std::pair size{terminal.rows(), terminal.cols()};
  if (popup_ && size == drawn_for_ && line == drawn_line_ && note == drawn_note_)
    return;
  if (!popup_ || size != drawn_for_)
    build();
  auto& pager = static_cast<cursesui::Pager&>(*popup_->widgets.front());
  pager.values = rows(line, note, std::max(pager.width, 1));
  popup_->display();
  drawn_for_ = size;
  drawn_line_ = line;
  drawn_note_ = note;
}

}  // namespace tevra_installer
