/*
 * Lays out, draws and edits forms, the areas of the screen that hold widgets in focus order.
 * build() resolves the geometry before create() adds widgets, because place() fits each widget to
 * the form's lines and columns. edit() puts the form on a shared stack and gives its widgets the
 * focus in turn until editing ends or a form switch is pending. A resize lays out every form on
 * that stack, and the backdrop, before it draws them bottom to top. Calls nest under the screen
 * lock, so one thread must be able to take it again.
 */
#include "cursesui/form.h"

#include <algorithm>
#include <atomic>

#include "cursesui/popup.h"
#include "cursesui/text.h"

namespace cursesui {
namespace {

std::atomic<bool> switch_pending{false};

std::vector<Form*>& forms_being_edited() {
  static std::vector<Form*> stack;
  return stack;
}

Form* backdrop = nullptr;

// The backdrop, where one is shown and is not itself edited, then the forms
// being edited: what a resize lays out and draws again, in that order. Under
// the screen lock.
std::vector<Form*> forms_shown() {
  std::vector<Form*> shown = forms_being_edited();
  if (backdrop && std::find(shown.begin(), shown.end(), backdrop) == shown.end())
    shown.insert(shown.begin(), backdrop);
  return shown;
}

// Keeps a form on the edit stack for the length of its edit().
class EditStackEntry {
 public:
  explicit EditStackEntry(Form* form) {
    ScreenLock lock(screen_mutex());
    forms_being_edited().push_back(form);
  }
  // Entries nest as edit() calls do, so the last one is this form, also when an exception ends the
  // edit.
  ~EditStackEntry() {
    ScreenLock lock(screen_mutex());
    forms_being_edited().pop_back();
  }
};

// A length from `wanted` fitted into [1, room]; at least `minimum` where the
// room allows it.
int fit(int wanted, int minimum, int room) {
  // Room below 1 counts as 1, which keeps clamp's bounds in order. With minimum 10, a wanted 5
  // becomes 10 in a room of 80, but 6 in a room of 6.
  room = std::max(room, 1);
  return std::clamp(wanted, std::min(minimum, room), room);
}

}  // namespace

bool form_switch_pending() {
  return switch_pending.load();
}

void request_form_switch(bool pending) {
  switch_pending.store(pending);
}

void Pad::addstr(int y, int x, std::string_view text, Attr a, int max_width) {
  // Text that starts outside the form is dropped whole, not cut as fill() does with an area.
  if (y < 0 || y >= form_.lines || x < 0 || x >= form_.columns)
    return;
  int room = form_.columns - x;
  if (max_width >= 0)
    room = std::min(room, max_width);
  if (room <= 0)
    return;
  ScreenLock lock(screen_mutex());
  Screen::active().put(form_.show_aty + y, form_.show_atx + x, clip_to_width(text, room), a);
}

void Pad::fill(int y, int x, int height, int width, Attr a) {
  int top = std::max(y, 0);
  int left = std::max(x, 0);
  int bottom = std::min(y + height, form_.lines);
  int right = std::min(x + width, form_.columns);
  if (bottom <= top || right <= left)
    return;
  ScreenLock lock(screen_mutex());
  Screen::active().fill(form_.show_aty + top, form_.show_atx + left, bottom - top, right - left, a);
}

void Pad::place_cursor(int y, int x, bool visible) {
  ScreenLock lock(screen_mutex());
  Screen::active().set_cursor(form_.show_aty + y, form_.show_atx + x, visible);
}

Form::Form(FormOptions options)
    : name(options.name),
      help(options.help),
      cycle_widgets(options.cycle_widgets),
      keypress_timeout(options.keypress_timeout),
      color(options.color),
      options_(std::move(options)),
      pad_(*this) {}

Form::~Form() = default;

// Not part of the constructor, where the virtual calls would not reach a derived class.
void Form::build() {
  resolve_geometry(options_);
  laid_out_for_ = {Screen::active().rows(), Screen::active().cols()};
  // Empties the key table, so it comes before create(), which may add keys.
  set_up_handlers();
  create();
}

Form::Geometry Form::default_geometry() const {
  Screen& screen = Screen::active();
  return {screen.rows(), screen.cols(), 0, 0};
}

void Form::resolve_geometry(const FormOptions& options) {
  Screen& screen = Screen::active();
  Geometry g = default_geometry();
  int rows = std::max(screen.rows(), 1);
  int cols = std::max(screen.cols(), 1);
  lines = fit(options.lines.value_or(g.lines), 3, rows);
  columns = fit(options.columns.value_or(g.columns), 10, cols);
  // Clamped to what the size leaves free, so the size comes first: on 80 columns a form 60 wide
  // asked for at 30 moves to 20.
  show_aty = std::clamp(options.show_aty.value_or(g.aty), 0, rows - lines);
  show_atx = std::clamp(options.show_atx.value_or(g.atx), 0, cols - columns);
}

void Form::set_up_handlers() {
  set_up_exit_condition_handlers();
  handlers.clear();
  handlers[keys::F1] = [this](Key k) { h_display_help(k); };
  handlers[keys::CtrlO] = [this](Key k) { h_display_help(k); };
  handlers[keys::Resize] = [this](Key k) { h_resize(k); };
}

void Form::add_handlers(const Widget::HandlerTable& table) {
  for (const auto& [key, handler] : table)
    handlers[key] = handler;
}

bool Form::handle_form_input(Key key) {
  if (auto it = handlers.find(key); it != handlers.end()) {
    it->second(key);
    return true;
  }
  std::vector<Form*> below;
  {
    // Copied so that the lock is free again before a lent handler runs, as it may edit another
    // form.
    ScreenLock lock(screen_mutex());
    below = forms_being_edited();
  }
  for (auto form = below.rbegin(); form != below.rend(); ++form) {
    if (*form == this)
      continue;
    if (auto it = (*form)->lent_handlers.find(key); it != (*form)->lent_handlers.end()) {
      it->second(key);
      return true;
    }
  }
  return false;
}

void Form::lay_out_again() {
  // Starts from the options, not the present geometry, so 20 lines cut to 10 on a small screen
  // come back on a larger one.
  resolve_geometry(options_);
  laid_out_for_ = {Screen::active().rows(), Screen::active().cols()};
  for (auto& widget : widgets)
    widget->place_again();
  resize();
}

void Form::h_resize(Key) {
  ScreenLock lock(screen_mutex());
  const std::vector<Form*> stack = forms_shown();
  for (Form* form : stack)
    form->lay_out_again();
  if (std::find(stack.begin(), stack.end(), this) == stack.end())
    lay_out_again();
  repaint_edited_forms();
  display();
}

void Form::h_display_help(Key) {
  if (!help || help->empty())
    return;
  view_help(*help, name, WRAP_HELP);
  display();
}

// A framed form of 24 lines with 1 reserved row has 21 left from row 2; an unframed one has 22.
int Form::rows_left(int rely) const {
  return lines - rely - (framed_ ? reserved_bottom_rows : 0);
}

int Form::columns_left(int relx) const {
  return columns - relx - (framed_ ? 1 : 0);
}

void Form::place(Widget& widget, const WidgetOptions& options) const {
  // Negative positions count from the far edge: rely -3 in 24 lines is row 21.
  int y = options.rely.value_or(nextrely);
  int x = options.relx.value_or(nextrelx);
  if (y < 0)
    y += lines;
  if (x < 0)
    x += columns;
  widget.rely = std::clamp(y, 0, std::max(lines - 1, 0));
  widget.relx = std::clamp(x, 0, std::max(columns - 1, 0));
  int room_w = std::max(columns_left(widget.relx), 1);
  int room_h = std::max(rows_left(widget.rely), 1);
  // A requested 0 asks the widget; a result of 0 or less takes all the room, here and for the
  // height. With 77 columns of room and max_width 40, that gives 40.
  int w = options.width ? options.width : widget.needed_width();
  if (w <= 0)
    w = room_w;
  if (widget.max_width > 0)
    w = std::min(w, widget.max_width);
  int h = options.height ? options.height : widget.needed_height();
  if (h <= 0)
    h = room_h;
  if (widget.max_height > 0)
    h = std::min(h, widget.max_height);
  widget.width = std::clamp(w, 1, room_w);
  widget.height = std::clamp(h, 1, room_h);
}

Widget* Form::focused_widget() {
  return editw < widgets.size() ? widgets[editw].get() : nullptr;
}

void Form::draw_form() {
  Attr a = form_attr();
  pad_.fill(0, 0, lines, columns, a);
  if (!framed_ || lines < 2 || columns < 2)
    return;
  std::string middle;
  for (int i = 0; i < columns - 2; ++i)
    middle += "─";
  pad_.addstr(0, 0, "┌" + middle + "┐", a);
  pad_.addstr(lines - 1, 0, "└" + middle + "┘", a);
  for (int y = 1; y < lines - 1; ++y) {
    pad_.addstr(y, 0, "│", a);
    pad_.addstr(y, columns - 1, "│", a);
  }
}

void Form::draw_title_and_help() {
  if (name.empty() || !framed_)
    return;
  pad_.addstr(0, 1, " " + name + " ", form_attr() | attr::Bold, columns - 2);
}

void Form::display(bool clear) {
  ScreenLock lock(screen_mutex());
  if (clear)
    draw_form();
  // With clear set, draw_form() has filled the area already, so widgets are told not to clear
  // theirs.
  for (auto& widget : widgets)
    if (!widget->hidden)
      widget->update(false);
  draw_title_and_help();
  Screen::active().refresh();
}

void Form::edit() {
  EditStackEntry entry(this);
  // Set before the hook, so exit_editing() called there skips the loop; the form is still drawn
  // once.
  editing = true;
  pre_edit_loop();
  edit_loop();
  post_edit_loop();
  editing = false;
}

void Form::focus_first_editable() {
  if (preserve_selected_widget && editw < widgets.size() && widgets[editw]->editable &&
      !widgets[editw]->hidden)
    return;
  editw = 0;
  // Ends at widgets.size() when no widget can take the focus, which edit_loop() handles by reading
  // keys itself.
  while (editw < widgets.size() && (!widgets[editw]->editable || widgets[editw]->hidden))
    ++editw;
}

void Form::move_focus_off_hidden() {
  if (editw >= widgets.size() || !widgets[editw]->hidden)
    return;
  if (!move_focus(1) && !move_focus(-1))
    editw = widgets.size();
}

bool Form::move_focus(int step) {
  const int count = static_cast<int>(widgets.size());
  int index = static_cast<int>(editw);
  // One full turn at most. When wrapping, the last step is the starting widget, so a lone editable
  // one keeps the focus and the result is true.
  for (int tried = 0; tried < count; ++tried) {
    index += step;
    if (index < 0 || index >= count) {
      if (!cycle_widgets)
        return false;
      // Adding count first keeps the remainder from being negative: -1 of 3 becomes 2.
      index = (index + count) % count;
    }
    const Widget& w = *widgets[static_cast<size_t>(index)];
    if (w.editable && !w.hidden) {
      editw = static_cast<size_t>(index);
      return true;
    }
  }
  return false;
}

void Form::set_up_exit_condition_handlers() {
  how_exited_handers.clear();
  how_exited_handers[Exit::Down] = [this] { find_next_editable(); };
  how_exited_handers[Exit::Right] = [this] { find_next_editable(); };
  how_exited_handers[Exit::Up] = [this] { find_previous_editable(); };
  how_exited_handers[Exit::Left] = [this] { find_previous_editable(); };
}

void Form::handle_exiting_widgets(Exit how) {
  auto it = how_exited_handers.find(how);
  if (it != how_exited_handers.end() && it->second)
    it->second();
}

void Form::edit_loop() {
  focus_first_editable();
  // A form shown again after the terminal changed size takes the new size.
  if (laid_out_for_ != std::pair{Screen::active().rows(), Screen::active().cols()})
    lay_out_again();
  else
    resize();
  display();
  while (editing && !form_switch_pending()) {
    move_focus_off_hidden();
    if (editw >= widgets.size()) {
      // Nothing to focus: the form only shows itself until Escape or Enter.
      std::optional<Key> key = Screen::active().read_key();
      // Handlers come first, so an Escape or Enter bound there does not close the form.
      if (key && !handle_form_input(*key) &&
          (*key == keys::Escape || *key == keys::Enter || *key == keys::Return))
        editing = false;
      continue;
    }
    Widget& widget = *widgets[editw];
    widget.edit();
    // Keys handled during the widget's edit may have ended this one, and then the focus must not
    // move.
    if (!editing || form_switch_pending())
      break;
    handle_exiting_widgets(widget.how_exited);
    display();
  }
}

const std::vector<Form*>& Form::edit_stack() {
  return forms_being_edited();
}

bool Form::fit_edited_forms_to_screen() {
  ScreenLock lock(screen_mutex());
  if (!Screen::is_active())
    return false;
  Screen& screen = Screen::active();
  screen.follow_terminal_size();
  const std::pair size{screen.rows(), screen.cols()};
  const std::vector<Form*> stack = forms_shown();
  if (std::all_of(stack.begin(), stack.end(),
                  [&size](const Form* form) { return form->laid_out_for_ == size; }))
    return false;
  for (Form* form : stack)
    form->lay_out_again();
  repaint_edited_forms();
  return true;
}

void Form::repaint_edited_forms() {
  ScreenLock lock(screen_mutex());
  // Lowest first, as each form draws over the ones before it.
  for (Form* form : forms_shown())
    form->display();
}

Form::Backdrop::Backdrop(Form& form) {
  ScreenLock lock(screen_mutex());
  // Only the address is kept, so the form must outlive this object.
  backdrop = &form;
}

Form::Backdrop::~Backdrop() {
  ScreenLock lock(screen_mutex());
  backdrop = nullptr;
}

}  // namespace cursesui
