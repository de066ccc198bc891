#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cursesui/keys.h"
#include "cursesui/screen.h"

// The base of every widget: place on its form, key table, key loop and the
// value-change check. Widgets are made by Form::add, which constructs the
// widget and then calls build(): the constructor only stores what the caller
// gave, build() places the widget, sets up its key table and runs create(),
// so every hook a derived class replaces is in force while the widget is
// built.
namespace cursesui {

class Form;

// How a widget's editing ended; the form moves the focus accordingly.
enum class Exit { None, Down, Up, Left, Right, Escape, Mouse };
inline constexpr Exit EXITED_DOWN = Exit::Down;
inline constexpr Exit EXITED_UP = Exit::Up;
inline constexpr Exit EXITED_LEFT = Exit::Left;
inline constexpr Exit EXITED_RIGHT = Exit::Right;
inline constexpr Exit EXITED_ESCAPE = Exit::Escape;
inline constexpr Exit EXITED_MOUSE = Exit::Mouse;

// Placement and the options every widget shares. An unset rely/relx means the
// form's next free position; a negative one counts from the form's bottom or
// right edge (-1 is the last line). A width or height of 0 means what the
// widget needs, or all that is left when it can use any.
struct WidgetOptions {
  std::string name;
  std::optional<int> rely;
  std::optional<int> relx;
  int width = 0;
  int height = 0;
  int max_width = 0;
  int max_height = 0;
  bool use_max_space = false;
  bool editable = true;
  bool hidden = false;
  std::string color;
  bool scroll_exit = false;
};

class Widget {
 public:
  using Handler = std::function<void(Key)>;
  using HandlerTable = std::unordered_map<Key, Handler, KeyHash>;

  Widget(Form& parent, WidgetOptions options);
  virtual ~Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // Second construction phase: place, key table, create().
  void build();

  // --- Geometry -------------------------------------------------------------
  // Rows and columns the widget needs; 0 takes what is left on the form.
  virtual int needed_height() const { return 1; }
  virtual int needed_width() const { return 0; }
  // Moves the widget; negative values count from the bottom/right edge, and
  // the position is kept inside the form.
  virtual void set_relyx(int y, int x);
  // The widget's size or place changed: composite widgets move their parts.
  virtual void resize() {}
  // Places the widget again on its form's present size, where it asked to
  // stand when it was built or last moved: a position counted from the
  // bottom or right edge follows that edge.
  void place_again();

  // --- Drawing --------------------------------------------------------------
  // Draws the widget into the form's pad (under the screen lock).
  virtual void update(bool clear = true);
  // Draws and shows the widget at once.
  void display();
  // Blanks the widget's area.
  void clear();
  // The colour of the widget's role in the form's theme.
  Attr role_attr(const std::string& fallback_role = "DEFAULT") const;
  // Text drawn at a row of the widget, clipped to its width.
  void add_line(int row, int col, std::string_view text, Attr a, int max_width = -1);
  // The same with one attribute per code point.
  void add_line(int row, int col, std::string_view text, const std::vector<Attr>& attrs,
                int max_width = -1);
  // `a` for every code point of `text`.
  std::vector<Attr> make_attributes_list(std::string_view text, Attr a) const;
  // True when the screen shows colours.
  bool do_colors() const;

  // --- Keys -----------------------------------------------------------------
  HandlerTable handlers;
  std::vector<std::pair<std::function<bool(Key)>, Handler>> complex_handlers;

  // Builds `handlers`; runs set_up_handlers_hook when one is installed, else
  // default_set_up_handlers(). Derived widgets call this first, then add.
  virtual void set_up_handlers();
  // The toolkit's own table: Tab/Down/Enter leave downward, BackTab/Up
  // upward, Left/Right sideways, Escape leaves as Escape.
  void default_set_up_handlers();
  void add_handlers(const HandlerTable& table);

  // Reads one key and acts on it: the installed get_and_use_key_press_hook,
  // else default_get_and_use_key_press().
  void get_and_use_key_press();
  void default_get_and_use_key_press();
  // One key from the screen (nothing after a half-delay ran out).
  std::optional<Key> _get_ch();
  // Dispatch: the widget's handlers, its complex handlers, then the form's.
  // True when some handler took the key.
  bool handle_input(Key key);
  // A key wait ran out: the form's while_waiting().
  virtual void try_while_waiting();

  // Value-change check, run after each handled key when check_value_change:
  // a value that differs from the one last accounted for is taken as the new
  // one and reported through when_value_edited() and value_changed_callback.
  void when_check_value_changed();
  virtual void when_value_edited() {}
  virtual void when_check_cursor_moved() {}
  void try_adjust_widgets();

  // Edits the widget: reads keys until its editing ends, or until it is
  // hidden (its form then moves the focus on).
  virtual void edit();

  void h_exit_down(Key = {});
  void h_exit_up(Key = {});
  void h_exit_left(Key = {});
  void h_exit_right(Key = {});
  void h_exit_escape(Key = {});
  void h_exit_mouse(Key = {});
  // Takes the widget's selection and leaves it downward.
  virtual void h_select_exit(Key = {});

  // Process-wide replaceable behaviours, installed once at start-up before any
  // widget is built; empty means the toolkit's own.
  static inline std::function<void(Widget&)> set_up_handlers_hook;
  static inline std::function<void(Widget&)> get_and_use_key_press_hook;

  // True when this widget has the focus of a form being edited.
  bool has_focus() const { return editing; }

  Form* parent;
  std::string name;
  int rely = 0;
  int relx = 0;
  int width = 1;
  int height = 1;
  int max_width = 0;
  int max_height = 0;
  bool use_max_space = false;
  bool editable = true;
  bool hidden = false;
  std::string color;
  bool scroll_exit = false;
  bool editing = false;
  Exit how_exited = Exit::None;
  bool check_value_change = true;
  bool check_cursor_move = false;
  // Called with the widget after the value-change check found a change.
  std::function<void(Widget&)> value_changed_callback;
  // Whether the last key read was taken by a handler (only then a redraw).
  bool last_key_used = false;

 protected:
  // Takes a changed value as the one accounted for; true when it changed.
  virtual bool take_value_change() { return false; }
  // Composite widgets build their parts here, after placement.
  virtual void create() {}

  WidgetOptions options_;
};

// The value last accounted for by the value-change check; absent until a
// value is given or the first check ran.
template <typename T>
class ValueRecord {
 public:
  ValueRecord() = default;
  explicit ValueRecord(std::optional<T> initial) : old_(std::move(initial)) {}
  // True (and remembered) when `value` differs from the recorded one.
  bool take(const T& value) {
    if (old_ && *old_ == value)
      return false;
    old_ = value;
    return true;
  }
  const std::optional<T>& get() const { return old_; }
  void set(std::optional<T> value) { old_ = std::move(value); }

 private:
  std::optional<T> old_;
};

}  // namespace cursesui
