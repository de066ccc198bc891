/*
 * Builds the component fields and carries a choice from the popup to the settings. A key press on
 * a field splits its list by visibility and opens a popup on clones of the shown part, whose
 * selected flags the list widget changes in place. OK passes the clones to dialog_accepted(),
 * which puts the hidden components back and calls the titled field; that redraws its text and
 * calls ComponentsManager, which writes the setting. A refused OS list is undone through
 * restore_os_field_, while Cancel leaves nothing to undo.
 */
#include "console/ui/components_manager.h"

#include <algorithm>
#include <stdexcept>

#include "core/settings/manager.h"
#include "core/translator.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::ComponentList;
using tevra_installer::ComponentPtr;
using tevra_installer::translate;

std::string ComponentsReader::checked_components_string(const ComponentList& components) {
  std::string text;
  for (const auto& component : components) {
    if (!component->selected || !component->visible)
      continue;
    // The separator waits until text holds a name, so skipped components leave no stray comma:
    // chosen A, chosen but hidden B and chosen C give "A, C".
    if (!text.empty())
      text += ", ";
    text += translate(component->name);
  }
  return text.empty() ? "-" : text;
}

// --- The lists -----------------------------------------------------------------

template <typename List>
std::string ComponentMixin<List>::display_value(const ComponentPtr& component) const {
  return translate(component->name);
}

template <typename List>
void ComponentMixin<List>::update(bool clear_first) {
  List::update(clear_first);
  // The cast tells whether the list sits in the components popup; on another form it is drawn
  // without a marker.
  auto* dialog = dynamic_cast<ComponentsMultiSelectDialog*>(this->parent);
  if (!dialog || !dialog->above_text)
    return;
  dialog->above_text->hidden = !(this->start_display_at > 0);
  dialog->above_text->update();
}

// The member bodies are defined here, not in the header, so each list type is instantiated
// explicitly; a further one needs its own line.
template class ComponentMixin<cursesui::MultiSelect<ComponentPtr>>;
template class ComponentMixin<cursesui::SelectOne<ComponentPtr>>;

// The flag is inverted beside the base's own record of chosen lines, not copied from it. The two
// agree because create() starts the widget from the same flags. The range check covers an empty
// list.
void ComponentsMultiSelect::h_select_toggle(cursesui::Key key) {
  ComponentMixin::h_select_toggle(key);
  if (cursor_line >= 0 && cursor_line < static_cast<int>(values.size()))
    values[static_cast<size_t>(cursor_line)]->selected =
        !values[static_cast<size_t>(cursor_line)]->selected;
}

void ComponentsSelectOne::h_select(cursesui::Key key) {
  ComponentMixin::h_select(key);
  for (size_t i = 0; i < values.size(); ++i) {
    auto& component = *values[i];
    if (component.enabled && component.visible)
      component.selected = static_cast<int>(i) == cursor_line;
  }
}

// --- The popups ----------------------------------------------------------------

namespace {

ComponentList sorted_by_translated_name(ComponentList values) {
  std::stable_sort(values.begin(), values.end(), [](const ComponentPtr& a, const ComponentPtr& b) {
    // Byte order of UTF-8 text is code-point order.
    return translate(a->name) < translate(b->name);
  });
  return values;
}

}  // namespace

// Sorted already at construction, because create() turns positions in values into line numbers;
// reordering values afterwards would tie the chosen lines to other components.
ComponentsMultiSelectDialog::ComponentsMultiSelectDialog(ComponentList components,
                                                         ComponentsCallback callback,
                                                         cursesui::FormOptions options)
    : ActionPopup(std::move(options)),
      values(sorted_by_translated_name(std::move(components))),
      dialog_accepted_callback(std::move(callback)) {}

void ComponentsMultiSelectDialog::create() {
  nextrely = 1;
  above_text = &add<cursesui::FixedText>(
      {.editable = false, .hidden = true, .color = "CONTROL"},
      tevra_installer::translate_format("- {text} -", fmt::arg("text", translate("above"))));
  // Line numbers, not pointers, tell the list what is chosen: flags true, false, true give {0, 2}.
  std::vector<int> chosen;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i]->selected)
      chosen.push_back(static_cast<int>(i));
  checkboxes = &add_list(std::move(chosen));
}

cursesui::MultiLineBase& ComponentsMultiSelectDialog::add_list(std::vector<int> chosen) {
  return add<ComponentsMultiSelect>({.scroll_exit = true},
                                    {.values = values, .value = std::move(chosen)});
}

cursesui::MultiLineBase& ComponentsSelectOneDialog::add_list(std::vector<int> chosen) {
  return add<ComponentsSelectOne>({.scroll_exit = true},
                                  {.values = values, .value = std::move(chosen)});
}

// Nothing is read back from the list widget: its handlers have already changed the flags on the
// components in values.
void ComponentsMultiSelectDialog::on_ok() {
  if (dialog_accepted_callback)
    dialog_accepted_callback(values);
}

// --- The fields ----------------------------------------------------------------

ComponentsCheckBoxCombo::ComponentsCheckBoxCombo(cursesui::Form& screen,
                                                 cursesui::WidgetOptions options, Options combo)
    : FixedText(screen, std::move(options), std::move(combo.value)),
      components(std::move(combo.values)),
      values_changed_callback(std::move(combo.values_changed_callback)) {}

void ComponentsCheckBoxCombo::set_up_handlers() {
  FixedText::set_up_handlers();
  handlers[cursesui::keys::Space] = [this](cursesui::Key k) { h_change_value(k); };
  handlers[cursesui::keys::Enter] = [this](cursesui::Key k) { h_change_value(k); };
}

void ComponentsCheckBoxCombo::h_change_value(cursesui::Key) {
  ComponentList shown;
  ComponentList hidden;
  for (const auto& component : components)
    (component->visible ? shown : hidden).push_back(component);
  // An empty check list with only its buttons would leave the user guessing.
  if (shown.empty()) {
    const std::string title = name.ends_with(':') ? name.substr(0, name.size() - 1) : name;
    cursesui::notify_confirm(translate("There is nothing to choose here: the configuration "
                                       "offers none."),
                             title, false);
    return;
  }
  // Stored before the popup runs, since dialog_accepted() reads it on OK. These are the original
  // components, not clones.
  hidden_components = std::move(hidden);
  make_dialog(tevra_installer::clone_components(shown))->edit();
}

std::unique_ptr<ComponentsMultiSelectDialog> ComponentsCheckBoxCombo::make_dialog(
    ComponentList shown) {
  return ComponentsMultiSelectDialog::make(
      std::move(shown), [this](const ComponentList& accepted) { dialog_accepted(accepted); },
      {.name = name});
}

std::unique_ptr<ComponentsMultiSelectDialog> ComponentsRadioButtonCombo::make_dialog(
    ComponentList shown) {
  return ComponentsMultiSelectDialog::make<ComponentsSelectOneDialog>(
      std::move(shown), [this](const ComponentList& accepted) { dialog_accepted(accepted); },
      {.name = name});
}

void ComponentsCheckBoxCombo::dialog_accepted(const ComponentList& accepted) {
  // The stored order follows the popup: from b, hidden h, a the popup returns a, b, and the field
  // then holds a, b, h.
  components = accepted;
  if (hidden_components)
    components.insert(components.end(), hidden_components->begin(), hidden_components->end());
  if (values_changed_callback)
    values_changed_callback(components);
}

// --- The screen ----------------------------------------------------------------

ComponentsManager::ComponentsManager(cursesui::Form& screen, int select_widgets_at, int max_width)
    : form(screen),
      os_backend(tevra_installer::SettingsManager::components.get()),
      security_backend(tevra_installer::SettingsManager::security.get()) {
  setup(select_widgets_at, max_width);
}

template <typename Field>
Field& ComponentsManager::add_field(const std::string& title, int select_widgets_at, int max_width,
                                    ComponentList values, ComponentsCallback callback) {
  // The callback passed here does not stay on the entry: TitleComponentsCombo puts its own there,
  // which updates the text first and then calls this one.
  return form.add<Field>(
      {.name = title, .max_width = max_width},
      {.begin_entry_at = select_widgets_at,
       .entry = {.values = std::move(values), .values_changed_callback = std::move(callback)}});
}

void ComponentsManager::setup(int select_widgets_at, int max_width) {
  const auto on_os = [this](const ComponentList& list) { components_changed(list); };
  if (os_backend->exclusive_components()) {
    auto& field = add_field<TitleComponentsRadioButtonCombo>(
        translate("OS components:"), select_widgets_at, max_width, os_backend->components(), on_os);
    // Writes the entry's list and text directly, because values_changed() would hand the list to
    // the setting again. Both branches need their own lambda, as the field types differ.
    restore_os_field_ = [&field](const ComponentList& list) {
      field.entry_widget->components = list;
      field.change_text(list);
    };
  } else {
    auto& field = add_field<TitleComponentsCheckBoxCombo>(
        translate("OS components:"), select_widgets_at, max_width, os_backend->components(), on_os);
    restore_os_field_ = [&field](const ComponentList& list) {
      field.entry_widget->components = list;
      field.change_text(list);
    };
  }
  add_field<TitleComponentsCheckBoxCombo>(
      translate("Additional OS settings:"), select_widgets_at, max_width,
      security_backend->components(),
      [this](const ComponentList& list) { security_components_changed(list); });
}

void ComponentsManager::components_changed(const ComponentList& components) {
  try {
    // By now the field already shows the new choice, so a refusal has to undo both its list and
    // its text.
    os_backend->set_components(components);
  } catch (const std::runtime_error& e) {
    cursesui::notify_confirm(tevra_installer::translated_message(e), translate("Components error"),
                             false);
    // When the call comes from the popup, the parameter components refers to the field's own list,
    // so this restore changes it too; read nothing from it afterwards.
    if (restore_os_field_)
      restore_os_field_(os_backend->components());
  }
}

void ComponentsManager::security_components_changed(const ComponentList& components) {
  security_backend->set_components(components);
}

}  // namespace tevra_installer_console
