#include "cursesui/popup.h"

#include "cursesui/pager.h"
#include "cursesui/text.h"

namespace cursesui {

Popup::Popup(FormOptions options) : Form(std::move(options)) {
  nextrely = 1;
}

Form::Geometry Popup::default_geometry() const {
  return {DEFAULT_LINES, DEFAULT_COLUMNS, SHOW_ATX, SHOW_ATY};
}

ActionPopup::ActionPopup(FormOptions options) : Popup(std::move(options)) {
  reserved_bottom_rows = 2;
}

Form::Geometry ActionPopup::default_geometry() const {
  return {DEFAULT_LINES, DEFAULT_COLUMNS, SHOW_ATX, SHOW_ATY};
}

void ActionPopup::build() {
  Form::build();
  create_control_buttons();
}

void ActionPopup::set_up_exit_condition_handlers() {
  Popup::set_up_exit_condition_handlers();
  how_exited_handers[Exit::Escape] = [this] { cancel(*this); };
}

ActionFormV2::ActionFormV2(FormOptions options) : FormBaseNew(std::move(options)) {
  reserved_bottom_rows = 2;
}

void ActionFormV2::build() {
  Form::build();
  create_control_buttons();
}

void ActionFormV2::set_up_exit_condition_handlers() {
  FormBaseNew::set_up_exit_condition_handlers();
  how_exited_handers[Exit::Escape] = [this] { find_cancel_button(*this); };
}

void ControlButtons::add_control_buttons(Form& form) {
  const std::string& ok = ActionFormV2::OK_BUTTON_TEXT;
  const std::string& cancel_text = ActionFormV2::CANCEL_BUTTON_TEXT;
  const int ok_x = form.columns - text_length(ok) - 4;
  ok_button = &form.add<ButtonPress>({.name = ok, .rely = -2, .relx = ok_x},
                                     ButtonPressOptions{[this, &form] {
                                       value = true;
                                       form.editing = false;
                                       on_ok();
                                     }});
  cancel_button = &form.add<ButtonPress>(
      {.name = cancel_text, .rely = -2, .relx = ok_x - text_length(cancel_text) - 3},
      ButtonPressOptions{[this, &form] { cancel(form); }});
}

void ControlButtons::cancel(Form& form) {
  value = false;
  form.editing = false;
  on_cancel();
}

void ControlButtons::find_cancel_button(Form& form) {
  for (size_t i = 0; i < form.widgets.size(); ++i)
    if (form.widgets[i].get() == cancel_button)
      form.editw = i;
}

std::string _prepare_message(const std::string& text) {
  return prepare_message(text);
}

std::vector<std::string> _wrap_message_lines(const std::string& message, int width) {
  return wrap_message_lines(message, width);
}

namespace {

// The message popup: a pager of the wrapped message and one OK button. The
// scrolling keys move the message from the button too, which keeps the
// focus: a message longer than the popup is read whole, and Enter closes
// it as it closes every other.
class MessagePopup : public ActionPopup {
 public:
  MessagePopup(FormOptions options, std::string message, bool editable)
      : ActionPopup(std::move(options)), message_(std::move(message)), editable_(editable) {}

  void create() override {
    pager_ = &add<Pager>({.rely = 1, .editable = editable_});
    pager_->values = _wrap_message_lines(_prepare_message(message_), std::max(pager_->width, 1));
  }
  void create_control_buttons() override {
    auto [height, width] = useable_space();
    (void)height;
    const std::string& ok = ActionFormV2::OK_BUTTON_TEXT;
    ok_button = &add<ButtonPress>({.name = ok, .rely = -2, .relx = width - text_length(ok) - 4},
                                  ButtonPressOptions{[this] { editing = false; }});
    for (Key key : {keys::Down, keys::Up, keys::PageDown, keys::PageUp, keys::Home, keys::End}) {
      const auto scroll = pager_->handlers.find(key);
      if (scroll != pager_->handlers.end())
        ok_button->handlers[key] = scroll->second;
    }
  }

 private:
  std::string message_;
  bool editable_;
  Pager* pager_ = nullptr;
};

class HelpViewer : public Form {
 public:
  HelpViewer(FormOptions options, std::string text, bool autowrap)
      : Form(std::move(options)), text_(std::move(text)), autowrap_(autowrap) {
    nextrely = 1;
  }
  void create() override {
    auto& pager = add<Pager>({.relx = 1}, split_at_newlines(text_), autowrap_);
    // Leaving the text leaves the viewer.
    for (Key key : {keys::Escape, keys::Tab, keys::Enter, keys::Return, Key::character('q')})
      pager.handlers[key] = [this, &pager](Key) {
        pager.editing = false;
        editing = false;
      };
  }

 private:
  std::string text_;
  bool autowrap_;
};

}  // namespace

void notify_confirm(const std::string& message, const std::string& title, bool editable) {
  if (notify_confirm_hook) {
    notify_confirm_hook(message, title);
    return;
  }
  auto popup = make_action_popup<MessagePopup>(FormOptions{.name = title, .color = "STANDOUT"},
                                               message, editable);
  popup->edit();
}

void view_help(const std::string& text, const std::optional<std::string>& title, bool autowrap) {
  auto viewer = make_form<HelpViewer>(FormOptions{.name = title.value_or("")}, text, autowrap);
  viewer->edit();
}

}  // namespace cursesui
