#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cursesui/button.h"
#include "cursesui/fixed_text.h"
#include "cursesui/form.h"

namespace tevra_installer_console {

class ConsoleInstaller;

// The popup geometry a page asks for: any of "x", "y", "height" and
// "width"; a missing key or an empty value takes the toolkit's default.
using DialogSizes = std::map<std::string, std::optional<int>>;

// What a page is constructed with. `name` is only read as the first part of
// an explicit title; it never reaches the toolkit form.
struct BaseMainFormOptions {
  std::optional<std::string> title;
  std::optional<std::string> sub_title;
  std::optional<std::string> help;
  std::optional<std::string> previous_form_id;
  std::optional<std::string> next_form_id;
  std::optional<std::string> name;
};

// The hot-key line of a page: hints separated by " | ". They stand on the
// button row as far as they fit before the buttons; the first ones that do
// not go on the rows above, whole, so that no hint is cut on a narrow
// screen.
class HotKeyLine : public cursesui::FixedText {
 public:
  using FixedText::FixedText;

  // Lays the hints out with the last row on `row`, ending before column
  // `end`.
  void fit(int row, int end);
  void update(bool clear = true) override;

  // The rows drawn, top to bottom.
  std::vector<std::string> rows;
};

// The frame of every console installer page: the title line with the help
// hint, the hot-key line and the Back and Next buttons on the second row
// from the bottom, F1 help, the F10 power menu, navigation by form id and the
// page's own popup geometry. Pages add their widgets in create_widgets() and
// give their geometry in sizes_for_dialogs():
//   class Page : public BaseMainForm {
//     void create_widgets() override;            // at column 2, row 2
//     DialogSizes sizes_for_dialogs() override;  // in force while shown
//   };
//   app.addForm<Page>("id");  // parentApp must be a ConsoleInstaller
// After create() the focus order ends with the hot-key line, Back and Next.
// Files: base_main_form.cpp (frame, navigation, geometry),
// base_main_form_title.cpp (title line, help, power menu).
class BaseMainForm : public cursesui::FormBaseNew {
 public:
  explicit BaseMainForm(BaseMainFormOptions page = {}, cursesui::FormOptions options = {});

  // --- Frame and navigation: base_main_form.cpp --------------------------------
  // The toolkit's table, F10 for the power menu (in the page's popups too),
  // and no Ctrl-O.
  void set_up_handlers() override;
  void create() override;
  void switch_form(const std::optional<std::string>& form_id);
  void switch_next_form();
  void switch_previous_form();
  // Page hook: the page's own widgets.
  virtual void create_widgets() {}
  // Page hook: the page's popup geometry; empty means the defaults.
  virtual DialogSizes sizes_for_dialogs() { return {}; }
  void pre_edit_loop() override;
  void post_edit_loop() override;
  // The terminal changed size: the button row and the popup geometry follow.
  void resize() override;
  // Moves a widget of this page to the end of the focus order; throws
  // std::invalid_argument for a widget that is not on the page.
  void swap_widget_on_end(cursesui::Widget& widget);
  // New label for back_button or next_button; both are anchored again at the
  // right edge.
  void set_control_button_name(cursesui::ButtonPress& button, const std::string& name);
  // Puts the geometry in force for new popups (Popup's and ActionPopup's
  // class defaults): `new_sizes`, or the page's sizes_for_dialogs().
  void set_default_sizes(const std::optional<DialogSizes>& new_sizes = std::nullopt);

  // --- Title line, help and power menu: base_main_form_title.cpp ---------------
  void draw_title_and_help() override;
  void _draw_title_line();
  void _draw_title();
  // The F1 hint at the right of the title line; pages may draw their own.
  virtual void _draw_help();
  // Draws " text " on row 0, ending two columns before the right edge.
  void _draw_help_text(const std::string& text);
  void h_display_help(cursesui::Key input = {});
  // Shows a text in the full-screen viewer, then the page again.
  void _display_form_with_text(const std::optional<std::string>& title,
                               const std::optional<std::string>& text);
  // The whole main help text; throws when the file cannot be read.
  static std::string _read_main_help();
  // A help file of the data folder's resources/help, whole, in the
  // installer's language: "main_help_ru.txt" in Russian where there is one,
  // else the file named. Throws FileNotFoundError when that is missing.
  static std::string read_help_file(const std::string& name);
  // F10: power off or reboot, run after the user interface has ended. F10
  // in the menu itself does nothing.
  void shutdown_pressed(cursesui::Key key = {});

  ConsoleInstaller& console_app() const;

  HotKeyLine* help_label = nullptr;
  cursesui::ButtonPress* back_button = nullptr;
  cursesui::ButtonPress* next_button = nullptr;
  std::optional<std::string> previous_form_id;
  std::optional<std::string> next_form_id;

 private:
  void anchor_buttons();
  void fit_hot_key_line();

  bool power_menu_shown_ = false;
};

}  // namespace tevra_installer_console
