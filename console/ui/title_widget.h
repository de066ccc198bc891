#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/text_utils.h"
#include "cursesui/title_text.h"

namespace tevra_installer_console {

// The value text of a field `width` columns wide whose value begins at
// column `begin`: cut to width - begin - 4 characters and "..." when longer.
// A field narrower than that shows the marker alone.
inline std::string cut_to_field(const std::string& text, int width, int begin) {
  const int limit = std::max(width - begin - 4, 0);
  const std::u32string cps = tevra_installer::decode_utf8(text);
  if (static_cast<int>(cps.size()) <= limit)
    return text;
  return tevra_installer::encode_utf8(cps.substr(0, static_cast<size_t>(limit))) + "...";
}

// A titled field whose value can be read and written at any moment of its
// life: before its entry widget is built the field holds the value itself
// (_tmp_value); from then on the value is the entry widget's. The held value
// is never copied into the entry: the entry's first value comes from the
// `value` option.
template <typename Entry>
class TitleWidget : public cursesui::TitleText<Entry> {
 public:
  using Base = cursesui::TitleText<Entry>;
  using Options = typename Base::Options;
  using value_type = typename Base::value_type;

  TitleWidget(cursesui::Form& form, cursesui::WidgetOptions options, Options title = {})
      : Base(form, std::move(options), title) {
    set_value(title.value.value_or(value_type{}));
  }

  // The entry's value, else the held one (value_type{} when none was held).
  value_type get_value() const override {
    if (this->entry_widget)
      return this->entry_widget->value;
    return _tmp_value.value_or(value_type{});
  }
  void set_value(const value_type& value) override {
    if (this->entry_widget)
      this->entry_widget->value = value;
    else
      _tmp_value = value;
  }
  // Clears the entry's value; needs the entry widget.
  void del_value() {
    if (!this->entry_widget)
      throw std::logic_error("the titled field has no entry widget yet");
    this->entry_widget->value = value_type{};
  }

 private:
  std::optional<value_type> _tmp_value;
};

}  // namespace tevra_installer_console
