#include "console/ui/text_editor_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_installer.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

namespace keys = cursesui::keys;

// An editor page that keeps what Apply hands over.
class RecordingEditor : public TextEditorForm {
 public:
  using TextEditorForm::TextEditorForm;
  void text_changed(const std::string& value) override { changes.push_back(value); }
  std::vector<std::string> changes;
};

class TextEditorFormTest : public tevra_test::HeadlessTest {
 protected:
  RecordingEditor& page() {
    return app_.addForm<RecordingEditor>("editor", std::optional<std::string>("first\ntext"));
  }
  // Edits the page until it is left.
  void run(RecordingEditor& editor, std::initializer_list<cursesui::Key> keys) {
    cursesui::request_form_switch(false);
    screen.push_keys(keys);
    editor.edit();
    EXPECT_EQ(screen.pending_keys(), 0u);
  }

  ConsoleInstaller app_{"en_US"};
};

TEST_F(TextEditorFormTest, TheEditorComesFirstAndEndsAboveTheHotKeyLine) {
  RecordingEditor& editor = page();
  ASSERT_EQ(editor.widgets.size(), 4u);
  EXPECT_EQ(editor.widgets[0].get(), editor.text_edit_widget);
  EXPECT_EQ(editor.widgets[2].get(), editor.back_button);
  EXPECT_EQ(editor.back_button->name, "Cancel");
  EXPECT_EQ(editor.next_button->name, "Apply");
  EXPECT_EQ(editor.text_edit_widget->rely, 2);
  EXPECT_LE(editor.text_edit_widget->rely + editor.text_edit_widget->height,
            editor.help_label->rely);
  EXPECT_EQ(editor.get_text(), "first\ntext");
}

TEST_F(TextEditorFormTest, EscapeGoesToCancelWhichKeepsTheEditsForTheNextOpening) {
  RecordingEditor& editor = page();
  run(editor, {cursesui::Key::character('x'), keys::Escape, keys::Enter});
  EXPECT_TRUE(editor.changes.empty());
  EXPECT_EQ(editor.get_text(), "xfirst\ntext");
  EXPECT_EQ(editor.text, "first\ntext");
}

TEST_F(TextEditorFormTest, ApplyHandsOverTheTextOnceAndLeaves) {
  RecordingEditor& editor = page();
  editor.set_text("other");
  run(editor, {keys::End, cursesui::Key::character('!'), keys::Tab, keys::Tab, keys::Enter});
  EXPECT_EQ(editor.changes, std::vector<std::string>{"other!"});
  EXPECT_TRUE(cursesui::form_switch_pending());
}

}  // namespace
}  // namespace tevra_installer_console
