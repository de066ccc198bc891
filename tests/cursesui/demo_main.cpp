// A small form of the toolkit run in a real terminal by the tmux test: a
// titled text field, a password entry, a check box, a combo box and a Done
// button. After the terminal is given back it writes the values to the file
// named by its argument.
#include <fstream>
#include <iostream>

#include "cursesui/app.h"
#include "cursesui/button.h"
#include "cursesui/checkbox.h"
#include "cursesui/combo_box.h"
#include "cursesui/textfield.h"
#include "cursesui/title_text.h"

namespace {

using namespace cursesui;

class DemoForm : public FormBaseNew {
 public:
  DemoForm() : FormBaseNew(FormOptions{.name = "Toolkit demo", .cycle_widgets = true}) {}

  void create() override {
    name_field = &add<TitleText<Textfield>>({.name = "Name:"}, {.begin_entry_at = 12});
    password = &add<TitleText<PasswordEntry>>({.name = "Password:"}, {.begin_entry_at = 12});
    reboot = &add<CheckBox>({.name = "Reboot when done"});
    zone = &add<ComboBox<>>(
        {.name = "Zone", .max_width = 20},
        ComboBox<>::Options{.values = {"Moscow", "Omsk", "Kaliningrad"}, .value = 0});
    add<ButtonPress>({.name = "Done", .rely = -3, .relx = -10}, ButtonPressOptions{[this] {
                       parentApp->setNextForm(std::nullopt);
                       parentApp->switchFormNow();
                     }});
  }

  TitleText<Textfield>* name_field = nullptr;
  TitleText<PasswordEntry>* password = nullptr;
  CheckBox* reboot = nullptr;
  ComboBox<>* zone = nullptr;
};

class Demo : public Application {
 public:
  void onStart() override { form = &addForm<DemoForm>("MAIN"); }
  DemoForm* form = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cursesui_demo OUTPUT_FILE\n";
    return 2;
  }
  Demo demo;
  try {
    demo.run();
  } catch (const std::exception& e) {
    std::cerr << "cursesui_demo: " << e.what() << '\n';
    return 1;
  }
  std::ofstream out(argv[1]);
  out << "name=" << demo.form->name_field->value() << '\n'
      << "password=" << demo.form->password->value() << '\n'
      << "reboot=" << demo.form->reboot->value << '\n'
      << "zone=" << demo.form->zone->value.value_or(99) << '\n';
  return 0;
}
