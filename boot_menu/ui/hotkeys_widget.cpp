#include "boot_menu/ui/hotkeys_widget.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/translator.h"
#include "cursesui/text.h"

namespace tevra_installer_launcher {

namespace tv = tevra_installer;

namespace {

cursesui::WidgetOptions not_editable(cursesui::WidgetOptions options) {
  options.editable = false;
  return options;
}

// One pass by name: a filled-in text is never read for placeholders again.
std::string hotkey_line(const std::string& hotkey, const std::string& text) {
  return fmt::format("{hotkey} - {text}", fmt::arg("hotkey", hotkey), fmt::arg("text", text));
}

}  // namespace

HotkeysWidget::HotkeysWidget(cursesui::Form& screen, cursesui::WidgetOptions options,
                             std::vector<std::string> values)
    : MultiLine(screen, not_editable(std::move(options)), {.values = std::move(values)}) {
  setup();
}

void HotkeysWidget::setup() {
  retranslate();
}

void HotkeysWidget::retranslate() {
  values.clear();
  const std::string change_language = tv::translate("Change language");
  std::string f2 = hotkey_line("F2", change_language);
  if (change_language != "Change language")
    f2 += fmt::format(" ({text})", fmt::arg("text", "Change language"));
  values.push_back(f2);
  values.push_back(hotkey_line("F10", tv::translate("Shutdown")));
  const std::string down = tv::translate("Down");
  const std::string up = tv::translate("Up");
  const std::string run = tv::translate("Execute");
  values.push_back(fmt::format("↓ - {down} | ↑ - {up} | ENTER, SPACE - {run}",
                               fmt::arg("down", down), fmt::arg("up", up), fmt::arg("run", run)));
}

Area HotkeysWidget::calculate_area_needed() const {
  if (values.empty())
    return {0, 0};
  int longest = 0;
  for (const auto& line : values)
    longest = std::max(longest, cursesui::text_length(line));
  return {static_cast<int>(values.size()), longest + 1};
}

int HotkeysWidget::needed_height() const {
  return std::max(calculate_area_needed().rows, 1);
}

}  // namespace tevra_installer_launcher
