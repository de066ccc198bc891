/*
 * Draws a centred wait popup by lending its size and place to the popup class's process-wide
 * defaults, building the popup from them, and putting the old values back. The popup is built
 * twice, because its height depends on how the text wraps in a pager whose width is known only
 * once a popup exists. The screen lock is held from before the defaults are saved until they are
 * restored.
 */
#include "core/tui/wait_dialog.h"

#include <algorithm>

#include "core/number_text.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "cursesui/pager.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"

namespace tevra_installer {

DialogGeometry::DialogGeometry(std::optional<PopupDefaults> dialog_class,
                               std::optional<int> default_lines, std::optional<int> default_columns,
                               std::optional<int> show_atx, std::optional<int> show_aty)
    : default_lines_(default_lines),
      default_columns_(default_columns),
      show_atx_(show_atx),
      show_aty_(show_aty) {
  // Runs after the member initialisers, which is why the class's values win over the numbers
  // passed beside it.
  if (dialog_class)
    get_from(*dialog_class);
}

void DialogGeometry::get_from(const PopupDefaults& dialog_class) {
  default_lines_ = *dialog_class.lines;
  default_columns_ = *dialog_class.columns;
  show_atx_ = *dialog_class.atx;
  show_aty_ = *dialog_class.aty;
}

void DialogGeometry::set_to(const PopupDefaults& dialog_class) const {
  if (default_lines_)
    *dialog_class.lines = *default_lines_;
  if (default_columns_)
    *dialog_class.columns = *default_columns_;
  if (show_atx_)
    *dialog_class.atx = *show_atx_;
  if (show_aty_)
    *dialog_class.aty = *show_aty_;
}

namespace {

// An empty text counts as unset, so the constructor falls back to the translated default.
bool is_set(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

WaitDialog::WaitDialog(cursesui::Form& screen, std::optional<std::string> title,
                       std::optional<std::string> message, std::optional<std::string> sub_text)
    : screen_(screen),
      title_(is_set(title) ? *title : translate("Please wait")),
      message_(std::move(message)),
      sub_text_(is_set(sub_text) ? *sub_text : translate("The operation may take some time")) {}

void WaitDialog::show() {
  std::vector<std::string> text;
  if (message_ && !message_->empty())
    text.push_back(*message_);
  text.push_back(sub_text_);
  const std::string message = cursesui::_prepare_message(join(text, "\n"));
  auto [available_height, available_width] = screen_.useable_space();
  // The frame shows the title between its corners, a blank on either side:
  // a quarter of 80 columns cuts "Пожалуйста, подождите".
  const int width = std::min(
      std::max(static_cast<int>(floor_div(available_width, 4)), cursesui::text_length(title_) + 4),
      std::max(available_width, 0));

  const PopupDefaults popup_class = PopupDefaults::of<cursesui::Popup>();
  // Taken before the defaults are saved: otherwise a second show() on another thread could save
  // this one's temporary geometry and later restore it as the default.
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  DialogGeometry saved(popup_class);
  // The popup's height follows the lines, which follow the pager's width.
  auto build = [&](int lines) {
    // Three lines of text give a height of 7; on 24 available rows the popup then starts at row 8,
    // half of the 17 left, rounded down.
    const int height = lines + 4;
    DialogGeometry(std::nullopt, height, width,
                   static_cast<int>(floor_div(available_width - width, 2)),
                   static_cast<int>(floor_div(available_height - height, 2)))
        .set_to(popup_class);
    auto popup = cursesui::make_form<cursesui::Popup>(
        cursesui::FormOptions{.name = title_, .color = "STANDOUT"});
    popup->preserve_selected_widget = true;
    auto& pager = popup->add<cursesui::Pager>({.editable = false});
    pager.values = cursesui::_wrap_message_lines(message, pager.width);
    return popup;
  };
  try {
    // The first popup is sized by wrapping at the full popup width and serves to learn how the
    // text wraps at the pager's own width.
    auto popup = build(static_cast<int>(cursesui::_wrap_message_lines(message, width).size()));
    const auto& lines = static_cast<cursesui::Pager&>(*popup->widgets.front()).values;
    // The line count is read before the assignment destroys the first popup, which owns these
    // lines; the reference must not be used afterwards.
    popup = build(static_cast<int>(lines.size()));
    popup->display();
  } catch (...) {
    // A failed build or display must not leave this geometry behind for the next popup of the
    // class.
    saved.set_to(popup_class);
    throw;
  }
  saved.set_to(popup_class);
}

}  // namespace tevra_installer
