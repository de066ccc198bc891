#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cursesui/theme.h"
#include "cursesui/widget.h"

// Forms: a framed area of the screen holding widgets in focus order.
//   auto form = make_form<MyForm>(options);  // construct, then build():
//                                            // set_up_handlers(), create()
//   form->edit();                            // pre_edit_loop, edit_loop, post_edit_loop
// A form's widgets are members of the form (unique_ptr in `widgets`), built
// with their parent. Full-screen forms cover the screen; popups take their
// geometry from their class defaults (popup.h). Every geometry is clamped into
// the screen, so no position or size is ever negative or off the screen.
namespace cursesui {

class Application;
class Form;

// True when a widget is added with exactly its own Options object.
template <typename W, typename... Args>
inline constexpr bool takes_own_options = false;
template <typename W, typename A>
requires requires {
  typename W::Options;
}
inline constexpr bool takes_own_options<W, A> =
    std::is_same_v<std::remove_cvref_t<A>, typename W::Options>;

struct FormOptions {
  std::string name;
  std::optional<std::string> help;
  bool cycle_widgets = false;
  std::optional<int> lines;
  std::optional<int> columns;
  std::optional<int> show_atx;
  std::optional<int> show_aty;
  std::string color = "FORMDEFAULT";
  std::optional<int> keypress_timeout;
};

// Drawing surface of one form: positions relative to the form, everything
// clipped to the form's area.
class Pad {
 public:
  explicit Pad(const Form& form) : form_(form) {}
  // Text at (y, x), cut at the form's right edge and at max_width columns.
  void addstr(int y, int x, std::string_view text, Attr a = 0, int max_width = -1);
  void fill(int y, int x, int height, int width, Attr a = 0);
  // The terminal cursor at (y, x), or hidden.
  void place_cursor(int y, int x, bool visible);

 private:
  const Form& form_;
};

class Form {
 public:
  explicit Form(FormOptions options = {});
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Second construction phase: geometry, key table, create().
  virtual void build();

  // --- Hooks ------------------------------------------------------------------
  // Form-wide keys: F1 and Ctrl-O show the help; a resized terminal lays
  // the form out again.
  virtual void set_up_handlers();
  virtual void create() {}
  virtual void pre_edit_loop() {}
  virtual void post_edit_loop() {}
  // Runs on every draw, after the widgets.
  virtual void draw_title_and_help();
  // Frame and title.
  virtual void draw_form();
  virtual void while_editing(Widget&) {}
  // Runs each time a wait of keypress_timeout for a key ends without one.
  virtual void while_waiting() {}
  virtual void adjust_widgets() {}
  // Lays the form out for the screen's size: called before the first draw of
  // each edit and when the terminal was resized, after the form's geometry
  // was fitted to the screen again.
  virtual void resize() {}
  // Fits the form to the screen again: geometry, every widget's place, then
  // resize().
  void lay_out_again();
  // The terminal was resized: every form being edited is laid out again,
  // outermost first, and drawn.
  void h_resize(Key = {});

  // --- Editing ----------------------------------------------------------------
  // pre_edit_loop(), edit_loop(), post_edit_loop().
  virtual void edit();
  // Gives each editable widget the focus in turn until `editing` ends; the
  // focus never stays on a hidden widget.
  virtual void edit_loop();
  // Fills how_exited_handers: Down/Right focus the next editable widget,
  // Up/Left the previous one, Escape and Mouse keep the focus.
  virtual void set_up_exit_condition_handlers();
  // Runs the handler of the way a widget's editing ended.
  virtual void handle_exiting_widgets(Exit how);
  // Moves the focus to the next/previous editable widget (wrapping when
  // cycle_widgets); false when there is none.
  bool find_next_editable() { return move_focus(1); }
  bool find_previous_editable() { return move_focus(-1); }
  void exit_editing() { editing = false; }
  // Keys the focused widget did not take, then the keys the forms below lend
  // (innermost first); true when one was used.
  bool handle_form_input(Key key);
  void add_handlers(const Widget::HandlerTable& table);
  void h_display_help(Key = {});

  // --- Drawing ----------------------------------------------------------------
  // Draws the form and all widgets and shows them; reads no key.
  void display(bool clear = true);
  Pad& curses_pad() { return pad_; }
  const Pad& curses_pad() const { return pad_; }
  const ThemeManager& theme_manager() const { return ThemeManager::active(); }
  // (rows, columns) of the form.
  std::pair<int, int> useable_space() const { return {lines, columns}; }
  Attr form_attr() const { return theme_manager().find_role(color); }

  // --- Widgets ----------------------------------------------------------------
  // Builds a widget at nextrely/nextrelx (or its own rely/relx), appends it
  // to the focus order and moves nextrely below it.
  template <typename W, typename... Args>
  requires(!takes_own_options<W, Args...>) W& add(WidgetOptions options = {}, Args&&... args) {
    return adopt(std::make_unique<W>(*this, std::move(options), std::forward<Args>(args)...));
  }
  // The same for a widget's own options given as a braced list:
  //   form.add<MultiLine<>>({.max_height = 5}, {.values = texts, .select_exit = true});
  template <typename W>
  W& add(WidgetOptions options, typename W::Options own) {
    return adopt(std::make_unique<W>(*this, std::move(options), std::move(own)));
  }
  // Builds a constructed widget and appends it.
  template <typename W>
  W& adopt(std::unique_ptr<W> widget) {
    W& ref = *widget;
    widget->build();
    nextrely = ref.rely + ref.height;
    widgets.push_back(std::move(widget));
    return ref;
  }
  // Resolves a widget's requested geometry against the form.
  void place(Widget& widget, const WidgetOptions& options) const;
  // Rows and columns left from (rely, relx) to the form's usable edges.
  int rows_left(int rely) const;
  int columns_left(int relx) const;
  Widget* focused_widget();

  std::vector<std::unique_ptr<Widget>> widgets;  // draw and focus order
  size_t editw = 0;                              // index of the focused widget
  int nextrely = 2;
  int nextrelx = 2;
  bool editing = false;
  std::string name;
  std::optional<std::string> help;
  bool cycle_widgets = false;
  bool preserve_selected_widget = false;
  std::optional<int> keypress_timeout;
  std::string color;
  Widget::HandlerTable handlers;
  // Keys that also work in every form edited over this one, such as a page's
  // power menu in its popups.
  Widget::HandlerTable lent_handlers;
  std::unordered_map<Exit, std::function<void()>> how_exited_handers;
  Application* parentApp = nullptr;
  bool WRAP_HELP = true;
  // Resolved geometry on the screen.
  int lines = 0;
  int columns = 0;
  int show_atx = 0;
  int show_aty = 0;
  // Rows kept free at the bottom: the frame, and a button line in popups.
  int reserved_bottom_rows = 1;

  // The forms being edited, outermost first; repaint_edited_forms() draws
  // them again in that order (after the wait popup was shown over them),
  // over the backdrop, if any.
  static const std::vector<Form*>& edit_stack();
  static void repaint_edited_forms();

  // A form shown but not edited, under forms edited over it: a page drawn
  // before the messages that building the next page brings up. For the
  // object's life it is laid out and drawn again with the forms being
  // edited, first, so that a resize meanwhile leaves no part of the screen
  // as it was drawn before. One at a time.
  class Backdrop {
   public:
    explicit Backdrop(Form& form);
    ~Backdrop();
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;
  };
  // A resized terminal followed while no key is read (ResizeWatch): when the
  // terminal's size is not the one the forms being edited were laid out for,
  // they are laid out again, outermost first, and drawn; true when they
  // were. False without an active screen.
  static bool fit_edited_forms_to_screen();

 protected:
  // The geometry a form takes when its options give none.
  struct Geometry {
    int lines;
    int columns;
    int atx;
    int aty;
  };
  virtual Geometry default_geometry() const;
  bool framed_ = true;

 private:
  void resolve_geometry(const FormOptions& options);
  void focus_first_editable();
  // The focused widget hidden (by its own key, or by a change it made) hands
  // the focus on: to the next editable widget shown, else to the one before,
  // else to none.
  void move_focus_off_hidden();
  bool move_focus(int step);

  FormOptions options_;
  Pad pad_;
  // The screen size the form was last laid out for.
  std::pair<int, int> laid_out_for_{0, 0};
};

// A full-screen form, the base of the pages.
class FormBaseNew : public Form {
 public:
  using Form::Form;
};

// Constructs and builds a form.
template <typename F, typename... Args>
std::unique_ptr<F> make_form(Args&&... args) {
  auto form = std::make_unique<F>(std::forward<Args>(args)...);
  form->build();
  return form;
}

// The request of Application::switchFormNow: every edit loop, nested popups
// included, ends as soon as the running handler returns.
bool form_switch_pending();
void request_form_switch(bool pending);

}  // namespace cursesui
