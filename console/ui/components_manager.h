#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ui/title_widget.h"
#include "core/settings/component.h"
#include "core/settings/components.h"
#include "cursesui/fixed_text.h"
#include "cursesui/multi_select.h"
#include "cursesui/popup.h"
#include "cursesui/select_one.h"
#include "cursesui/title_text.h"

// The software choice on the settings page: two one-line fields, "OS
// components:" (single choice for archives, many for tasks) and "Additional
// OS settings:" (security features, always many), added one below the other:
//   ComponentsManager screen(settings_form, 31, 68);
// Space or Enter on a field opens a selection popup on copies of the field's
// visible components; OK writes the whole new list to the setting, hidden
// components kept behind the shown ones. Nothing is written otherwise. A
// field with no visible component says so in a message instead.
namespace tevra_installer_console {

using ComponentsCallback = std::function<void(const tevra_installer::ComponentList&)>;

// The one-line summary of a component list's choice.
class ComponentsReader {
 public:
  ComponentsReader() = delete;
  // The translated names of the chosen visible components, in list order,
  // joined by ", "; "-" when none is chosen.
  static std::string checked_components_string(const tevra_installer::ComponentList& components);
};

class ComponentsMultiSelectDialog;

// What the component lists share: a line shows the component's translated
// name, and the popup's "- above -" marker shows while the list is scrolled
// away from its first line.
template <typename List>
class ComponentMixin : public List {
 public:
  using List::List;

  std::string display_value(const tevra_installer::ComponentPtr& component) const override;
  void update(bool clear = true) override;
};

// The check list: a toggle also inverts the `selected` flag of the
// component under the cursor, enabled or not.
class ComponentsMultiSelect
    : public ComponentMixin<cursesui::MultiSelect<tevra_installer::ComponentPtr>> {
 public:
  using ComponentMixin::ComponentMixin;
  void h_select_toggle(cursesui::Key key) override;
};

// The one-of-many list: a choice leaves exactly the chosen line selected
// among the enabled, visible components; the others keep their flags.
class ComponentsSelectOne
    : public ComponentMixin<cursesui::SelectOne<tevra_installer::ComponentPtr>> {
 public:
  using ComponentMixin::ComponentMixin;
  void h_select(cursesui::Key key = {}) override;
};

// The selection popup, a check list of the components it is given (sorted
// by translated name, code-point order, ties kept in order). It changes only
// their `selected` flags; OK hands its list to dialog_accepted_callback,
// Cancel hands nothing.
//   auto dialog = ComponentsMultiSelectDialog::make(copies, on_accept, {.name = title});
//   dialog->edit();
class ComponentsMultiSelectDialog : public cursesui::ActionPopup {
 public:
  ComponentsMultiSelectDialog(tevra_installer::ComponentList values,
                              ComponentsCallback dialog_accepted_callback,
                              cursesui::FormOptions options = {});

  template <typename Dialog = ComponentsMultiSelectDialog>
  static std::unique_ptr<Dialog> make(tevra_installer::ComponentList values,
                                      ComponentsCallback callback,
                                      cursesui::FormOptions options = {}) {
    return cursesui::make_action_popup<Dialog>(std::move(values), std::move(callback),
                                               std::move(options));
  }

  void create() override;
  void on_ok() override;

  tevra_installer::ComponentList values;
  ComponentsCallback dialog_accepted_callback;
  cursesui::MultiLineBase* checkboxes = nullptr;
  cursesui::FixedText* above_text = nullptr;

 protected:
  // Adds the list, with the given lines chosen.
  virtual cursesui::MultiLineBase& add_list(std::vector<int> chosen);
};

// The single-choice popup.
class ComponentsSelectOneDialog : public ComponentsMultiSelectDialog {
 public:
  using ComponentsMultiSelectDialog::ComponentsMultiSelectDialog;

 protected:
  cursesui::MultiLineBase& add_list(std::vector<int> chosen) override;
};

struct ComponentsComboOptions {
  tevra_installer::ComponentList values;
  ComponentsCallback values_changed_callback;
  // The shown text.
  std::string value;
};

// A field's entry: one line of text that opens the check-list popup on
// Space or Enter and keeps the list the field stands for.
class ComponentsCheckBoxCombo : public cursesui::FixedText {
 public:
  using Options = ComponentsComboOptions;

  ComponentsCheckBoxCombo(cursesui::Form& screen, cursesui::WidgetOptions options,
                          Options combo = {});

  void set_up_handlers() override;
  void h_change_value(cursesui::Key = {});
  // OK in the popup: the accepted list, then the components hidden from it.
  void dialog_accepted(const tevra_installer::ComponentList& accepted);

  tevra_installer::ComponentList components;
  ComponentsCallback values_changed_callback;
  // The components left out of the last popup; none before the first.
  std::optional<tevra_installer::ComponentList> hidden_components;

 protected:
  virtual std::unique_ptr<ComponentsMultiSelectDialog> make_dialog(
      tevra_installer::ComponentList shown);
};

// The same with the single-choice popup.
class ComponentsRadioButtonCombo : public ComponentsCheckBoxCombo {
 public:
  using ComponentsCheckBoxCombo::ComponentsCheckBoxCombo;

 protected:
  std::unique_ptr<ComponentsMultiSelectDialog> make_dialog(
      tevra_installer::ComponentList shown) override;
};

// A titled components field. Its text follows its list; a new list from the
// popup goes on to values_changed_callback.
template <typename Combo>
class TitleComponentsCombo : public cursesui::TitleText<Combo> {
 public:
  using Base = cursesui::TitleText<Combo>;
  using Options = typename Base::Options;

  TitleComponentsCombo(cursesui::Form& screen, cursesui::WidgetOptions options, Options title)
      : Base(screen, std::move(options), with_own_callback(title)),
        values_changed_callback(std::move(title.entry.values_changed_callback)) {}

  void values_changed(const tevra_installer::ComponentList& values) {
    change_text(values);
    if (values_changed_callback)
      values_changed_callback(values);
  }

  void change_text(const tevra_installer::ComponentList& components) {
    this->set_value(cut_to_field(ComponentsReader::checked_components_string(components),
                                 this->width, this->begin_entry_at));
  }

  ComponentsCallback values_changed_callback;

 protected:
  void create() override {
    Base::create();
    change_text(this->entry_widget->components);
  }

 private:
  Options with_own_callback(Options title) {
    title.entry.values_changed_callback = [this](const tevra_installer::ComponentList& values) {
      values_changed(values);
    };
    return title;
  }
};

using TitleComponentsCheckBoxCombo = TitleComponentsCombo<ComponentsCheckBoxCombo>;
using TitleComponentsRadioButtonCombo = TitleComponentsCombo<ComponentsRadioButtonCombo>;

class ComponentsManager {
 public:
  ComponentsManager(cursesui::Form& form, int select_widgets_at, int max_width);

  void setup(int select_widgets_at, int max_width);
  // A list the setting refuses (an archive list without exactly one chosen
  // archive) is shown as an error, and the field goes back to the setting's
  // list.
  void components_changed(const tevra_installer::ComponentList& components);
  void security_components_changed(const tevra_installer::ComponentList& components);

  cursesui::Form& form;
  std::shared_ptr<tevra_installer::ComponentsSetting> os_backend;
  std::shared_ptr<tevra_installer::ComponentsSetting> security_backend;

 private:
  template <typename Field>
  Field& add_field(const std::string& title, int select_widgets_at, int max_width,
                   tevra_installer::ComponentList values, ComponentsCallback callback);

  // Puts the OS field's list and text back to the given list.
  std::function<void(const tevra_installer::ComponentList&)> restore_os_field_;
};

}  // namespace tevra_installer_console
