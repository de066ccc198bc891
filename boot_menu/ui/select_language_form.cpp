#include "boot_menu/ui/select_language_form.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer_launcher {

namespace tv = tevra_installer;

namespace {

// A configured locale that the locale data does not know is shown by its
// code rather than ending the menu.
std::string name_of(const std::string& locale, const std::string& in_locale) {
  try {
    return tv::Translator::locale_name(locale, in_locale);
  } catch (const std::invalid_argument&) {
    return locale;
  }
}

cursesui::FormOptions with_texts(cursesui::FormOptions options,
                                 const std::vector<SelectLanguage::Item>& items) {
  options.name = tv::translate("Select language");
  std::vector<std::string> texts = {options.name, SelectLanguage::footer_text()};
  for (const auto& item : items)
    texts.push_back(item.first);
  options.columns = popup_columns(texts);
  return options;
}

}  // namespace

std::vector<SelectLanguage::Item> SelectLanguage::language_items(
    const std::vector<std::string>& locales, const std::string& current_locale) {
  std::vector<Item> items;
  for (const auto& locale : locales) {
    std::string text = name_of(locale, current_locale);
    if (locale != current_locale)
      text += " - " + name_of(locale, locale);
    items.emplace_back(std::move(text), locale);
  }
  return items;
}

std::string SelectLanguage::footer_text() {
  return fmt::format("F2, ESC - {cancel_text} | ENTER, SPACE - {apply_text}",
                     fmt::arg("cancel_text", tv::translate("Cancel")),
                     fmt::arg("apply_text", tv::translate("Apply")));
}

SelectLanguage::SelectLanguage(const std::vector<std::string>& locales,
                               const std::string& current_locale, cursesui::FormOptions options)
    : SelectLanguage(language_items(locales, current_locale), std::move(options)) {}

SelectLanguage::SelectLanguage(std::vector<Item> items, cursesui::FormOptions options)
    : SelectForm(items, footer_text(), with_texts(std::move(options), items)) {}

void SelectLanguage::create() {
  SelectForm::create();
  add_handlers({{cursesui::Key::f(2), [this](cursesui::Key k) { h_cancel(k); }}});
}

std::optional<std::string> SelectLanguage::locale() const {
  if (const Item* item = value())
    return item->second;
  return std::nullopt;
}

}  // namespace tevra_installer_launcher
