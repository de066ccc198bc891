/*
 * Checks how ComponentsManager lets the user choose OS components and additional settings through
 * two fields and their popups. Settings made by hand are put into SettingsManager, the manager is
 * built over them on a form, and queued keys open a list, change it and accept or cancel it. The
 * results are read from the setting, from the screen and from the captured messages. The dialog's
 * sorting, toggling and scrolling are tested separately, without a form.
 */
#include "console/ui/components_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "core/settings/security.h"
#include "core/translator.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::Component;
using tevra_installer::ComponentId;
using tevra_installer::ComponentList;
using tevra_installer::ComponentPtr;
using tevra_installer::SettingsManager;
using tevra_test::TestForm;
namespace keys = cursesui::keys;

ComponentPtr component(const std::string& name, bool selected, bool visible = true,
                       bool enabled = true) {
  // The constructor takes enabled before selected and visible, while this helper puts it last
  // because few tests need a disabled component.
  return std::make_shared<Component>(ComponentId(name), name, "", "", enabled, selected, visible,
                                     std::vector<ComponentId>{});
}

std::shared_ptr<tevra_installer::SecurityFeature> feature(const std::string& name, bool selected,
                                                          bool visible = true) {
  return std::make_shared<tevra_installer::SecurityFeature>(
      ComponentId(name), name, "", "", true, selected, visible, std::vector<ComponentId>{},
      tevra_installer::Executable{.path = "/bin/false"}, std::vector<std::string>{});
}

std::vector<std::string> names(const ComponentList& list) {
  std::vector<std::string> result;
  // The mark after the name carries the selected flag, so a single comparison covers both order
  // and choice: "Desktop+" is chosen, "Games-" is not.
  for (const auto& c : list)
    result.push_back(c->name + (c->selected ? "+" : "-"));
  return result;
}

// A component setting that keeps every list it is given.
class RecordingSetting : public tevra_installer::ComponentsSetting {
 public:
  // This setting accepts whatever it is given and always reports itself loaded and valid, so
  // nothing stored here is refused. The exclusive flag decides whether the manager offers a single
  // choice or a check list.
  RecordingSetting(ComponentList list, bool exclusive)
      : list_(std::move(list)), exclusive_(exclusive) {}
  ComponentList components() const override { return list_; }
  void set_components(const ComponentList& components) override {
    assigned.push_back(components);
    list_ = components;
  }
  bool exclusive_components() const override { return exclusive_; }
  void load_components() override {}
  bool is_components_loaded() const override { return true; }
  std::string error() const override { return ""; }
  bool is_valid() const override { return true; }
  void log_selected() const override {}

  // One entry per assignment: an empty vector shows that the setting was never written, and its
  // size reveals a repeated write.
  std::vector<ComponentList> assigned;

 private:
  ComponentList list_;
  bool exclusive_;
};

TEST(ComponentsManagerText, CutToTheFieldWidthByCharacters) {
  const std::string limit(33, 'a');
  EXPECT_EQ(cut_to_field(limit, 68, 31), limit);
  // The room for text is the field width less the value column less four: 68 - 31 - 4 = 33
  // characters. One more character is dropped and replaced by the marker.
  EXPECT_EQ(cut_to_field(limit + "b", 68, 31), limit + "...");
  const std::string cyrillic = "ДаДаДа";  // 6 characters, 12 bytes
  // Here 41 - 31 - 4 = 6 characters fit, exactly the length of the word. At width 40 five remain.
  // Counting bytes would cut the word in both cases and could split a letter.
  EXPECT_EQ(cut_to_field(cyrillic, 41, 31), cyrillic);
  EXPECT_EQ(cut_to_field(cyrillic, 40, 31), "ДаДаД...");
  // A field no wider than its value column plus four shows the marker alone.
  EXPECT_EQ(cut_to_field("abc", 35, 31), "...");
  // The room would be 20 - 31 - 4 = -15, which has to be treated as none.
  EXPECT_EQ(cut_to_field("abc", 20, 31), "...");
}

TEST(ComponentsManagerText, SummaryNamesTheChosenVisibleComponents) {
  // "Base" is chosen but hidden, so the summary leaves it out. When nothing remains, a dash stands
  // in the field instead of an empty text.
  EXPECT_EQ(ComponentsReader::checked_components_string(
                {component("Office", true), component("Games", false),
                 component("Base", true, false), component("Web", true)}),
            "Office, Web");
  EXPECT_EQ(ComponentsReader::checked_components_string({component("Games", false)}), "-");
}

class ComponentsManagerTest : public tevra_test::HeadlessTest {
 protected:
  ComponentsManagerTest() {
    // The settings page's popup geometry.
    cursesui::ActionPopup::DEFAULT_LINES = 19;
    cursesui::ActionPopup::DEFAULT_COLUMNS = 70;
    cursesui::ActionPopup::SHOW_ATX = 5;
    // Messages are collected here as "title: text" instead of waiting for a key, so the key
    // sequences in the tests need none to dismiss them.
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + ": " + text);
    };
    // Kept in a member so that a test can check that the very same object, and not an equal copy,
    // returns to the setting.
    hidden_ = component("Hidden", true, false);
    tasks_ = std::make_shared<RecordingSetting>(
        ComponentList{component("Office", false), hidden_, component("Desktop", true),
                      component("Games", false, true, false)},
        false);
    security_ = std::make_shared<tevra_installer::SecuritySetting>(
        tevra_installer::SecurityFeatureList{feature("Lock", false)}, true, false);
    SettingsManager::components.set(tasks_);
    SettingsManager::security.set(security_);
  }
  // The settings are shared by the whole process, so they are cleared before the next test.
  ~ComponentsManagerTest() override { SettingsManager::reset(); }

  // Builds a new form over the settings in force at this moment; a test that replaces a setting
  // has to call it again. The manager is assigned while the form is being built, so an older
  // manager goes before the older form does.
  ComponentsManager& screen_on_form() {
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [this](TestForm& f) {
      // The two fields take the next free rows, 5 and 6.
      f.nextrely = 5;
      manager_ = std::make_unique<ComponentsManager>(f, 31, 68);
    });
    form_->editing = true;
    return *manager_;
  }
  cursesui::Widget& field(size_t i) { return *form_->widgets.at(i); }
  // Fields start at column 2 and their values 31 columns further on, so the value is read from
  // column 33.
  std::string shown(int row) { return screen.cells(row, 33, 30); }

  std::vector<std::string> messages;
  ComponentPtr hidden_;
  std::shared_ptr<RecordingSetting> tasks_;
  std::shared_ptr<tevra_installer::SecuritySetting> security_;
  // Declared before the manager, because members are destroyed in reverse order and the manager
  // was built on this form.
  std::unique_ptr<TestForm> form_;
  std::unique_ptr<ComponentsManager> manager_;
};

TEST_F(ComponentsManagerTest, TasksGiveACheckListAndArchivesASingleChoice) {
  screen_on_form();
  ASSERT_EQ(form_->widgets.size(), 2u);
  EXPECT_TRUE(dynamic_cast<TitleComponentsCheckBoxCombo*>(&field(0)));
  EXPECT_TRUE(dynamic_cast<TitleComponentsCheckBoxCombo*>(&field(1)));
  EXPECT_EQ(field(0).rely, 5);
  EXPECT_EQ(field(1).rely, 6);
  form_->display();
  EXPECT_EQ(screen.cells(5, 2, 14), "OS components:");
  // The trailing blank in the expected text proves that nothing follows "Desktop", although the
  // hidden component is chosen as well.
  EXPECT_EQ(shown(5).substr(0, 8), "Desktop ");
  EXPECT_EQ(screen.cells(6, 2, 23), "Additional OS settings:");
  EXPECT_EQ(shown(6).substr(0, 2), "- ");

  tasks_ = std::make_shared<RecordingSetting>(ComponentList{component("Base", true)}, true);
  // The kind of field is settled when the manager is built, so the exclusive setting must be in
  // place before the new form.
  SettingsManager::components.set(tasks_);
  screen_on_form();
  EXPECT_TRUE(dynamic_cast<TitleComponentsRadioButtonCombo*>(&field(0)));
  EXPECT_TRUE(dynamic_cast<TitleComponentsCheckBoxCombo*>(&field(1)));
}

// The system archive the run script names "Base system" reads in the page's
// language.
TEST_F(ComponentsManagerTest, TheBaseSystemReadsInThePageLanguage) {
  tasks_ = std::make_shared<RecordingSetting>(ComponentList{component("Base system", true)}, true);
  SettingsManager::components.set(tasks_);
  // Both expected texts are padded to the 16 cells read, so leftovers behind the name would show
  // up.
  for (const auto& [locale, shown] :
       {std::pair<const char*, const char*>{"en_US", "Base system     "},
        {"ru_RU", "Базовая система "}}) {
    tevra_installer::Translator::change_locale(locale);
    screen_on_form();
    form_->display();
    EXPECT_EQ(screen.cells(5, 33, 16), shown) << locale;
  }
  // The translator's language is global and would otherwise stay Russian for the tests that
  // follow.
  tevra_installer::Translator::reset();
}

TEST_F(ComponentsManagerTest, OkStoresCopiesInNameOrderThenTheHiddenOnesThemselves) {
  screen_on_form();
  // Sorted: Desktop, Games, Office. Choose Office and the disabled Games,
  // then OK.
  screen.push_keys({keys::Space, keys::Down, keys::Space, keys::Down, keys::Space, keys::Tab,
                    keys::Enter, keys::Tab});
  // The first Space opens the list on Desktop, and each Down and Space then marks the next line.
  // Tab and Enter press OK, and the last Tab leaves the field so that edit() returns.
  field(0).edit();
  ASSERT_EQ(tasks_->assigned.size(), 1u);
  const ComponentList& stored = tasks_->assigned[0];
  EXPECT_EQ(names(stored), (std::vector<std::string>{"Desktop+", "Games+", "Office+", "Hidden+"}));
  // Hidden components never reach the dialog. They are appended behind the sorted visible ones as
  // the same objects, so accepting the list does not lose them.
  EXPECT_EQ(stored[3], hidden_);
  form_->display();
  EXPECT_EQ(shown(5).substr(0, 23), "Desktop, Games, Office ");
  EXPECT_EQ(names(security_->components()), std::vector<std::string>{"Lock-"});
}

TEST_F(ComponentsManagerTest, CancelChangesNeitherTheSettingNorItsComponents) {
  screen_on_form();
  // The list holds pointers, so comparing it later shows whether components were replaced but not
  // whether a flag was flipped in place. The comparison by names covers that second case.
  const ComponentList before = tasks_->components();
  // Escape, or Cancel after the list and OK.
  for (const std::vector<cursesui::Key>& leave :
       {std::vector<cursesui::Key>{keys::Escape}, {keys::Tab, keys::Tab, keys::Enter}}) {
    // Space takes the mark off Desktop before the dialog is cancelled. This would reach the
    // setting if the dialog worked on the setting's own components.
    screen.push_keys({keys::Enter, keys::Space});
    for (cursesui::Key key : leave)
      screen.push_key(key);
    screen.push_key(keys::Tab);
    field(0).edit();
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
  EXPECT_TRUE(tasks_->assigned.empty());
  EXPECT_EQ(names(tasks_->components()),
            (std::vector<std::string>{"Office-", "Hidden+", "Desktop+", "Games-"}));
  EXPECT_EQ(tasks_->components(), before);
}

// A list with nothing to show opens no empty popup: the user reads that there
// is nothing to choose, and the setting keeps its list, hidden ones included.
TEST_F(ComponentsManagerTest, WithNothingVisibleAMessageSaysThereIsNothingToChoose) {
  // Two ways to have nothing visible: an empty list, and a list of hidden features of which one is
  // chosen.
  const std::vector<tevra_installer::SecurityFeatureList> offers = {
      {}, {feature("Secret", false, false), feature("Audit", true, false)}};
  for (const auto& offered : offers) {
    messages.clear();
    security_ = std::make_shared<tevra_installer::SecuritySetting>(offered, true, false);
    SettingsManager::security.set(security_);
    screen_on_form();
    // Space must show the message alone. Had a popup opened, Tab would move inside it and the edit
    // would run out of keys.
    screen.push_keys({keys::Space, keys::Tab});
    field(1).edit();
    EXPECT_EQ(screen.pending_keys(), 0u) << offered.size();
    EXPECT_EQ(messages,
              std::vector<std::string>{"Additional OS settings: There is nothing to choose here: "
                                       "the configuration offers none."})
        << offered.size();
    EXPECT_EQ(security_->features, offered);
  }
}

// Choosing the line of a disabled archive leaves no archive chosen, which
// the setting refuses: the user reads why, in the page's language, and the
// field shows the setting's choice again.
TEST_F(ComponentsManagerTest, ARefusedArchiveChoiceIsShownAndTheFieldPutBack) {
  using tevra_installer::Archive;
  auto first = std::make_shared<Archive>(ComponentId("a"), "Archive A", "", true, true, true,
                                         std::vector<ComponentId>{}, "/a.tgz", std::nullopt);
  // After the description the flags stand for enabled, selected and visible: this archive can be
  // seen but not chosen.
  auto locked = std::make_shared<Archive>(ComponentId("b"), "Archive B", "", false, false, true,
                                          std::vector<ComponentId>{}, "/b.tgz", std::nullopt);
  auto archives = std::make_shared<tevra_installer::ArchivesSetting>(
      tevra_installer::ArchiveList{first, locked});
  SettingsManager::components.set(archives);
  screen_on_form();
  // Down and Space move the mark from Archive A to the disabled Archive B, then Tab and Enter
  // press OK. A loses its mark and B does not gain one, which gives the count of 0 in the message.
  screen.push_keys({keys::Space, keys::Down, keys::Space, keys::Tab, keys::Enter, keys::Tab});
  field(0).edit();
  EXPECT_EQ(messages,
            std::vector<std::string>{"Components error: Exactly one archive should be selected. "
                                     "Selected archives: 0"});
  EXPECT_EQ(archives->selected_archive(), first);
  auto& combo = *static_cast<TitleComponentsRadioButtonCombo&>(field(0)).entry_widget;
  // The field must hold the setting's own components again; otherwise the next popup would start
  // from the refused choice.
  EXPECT_EQ(combo.components, archives->components());
  form_->display();
  EXPECT_EQ(shown(5).substr(0, 10), "Archive A ");

  tevra_installer::Translator::change_locale("ru_RU");
  messages.clear();
  // The same keys work a second time because the field went back to Archive A after the first
  // refusal.
  screen.push_keys({keys::Space, keys::Down, keys::Space, keys::Tab, keys::Enter, keys::Tab});
  field(0).edit();
  tevra_installer::Translator::reset();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Должен быть выбран ровно один архив. Выбрано архивов: 0"),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(archives->selected_archive(), first);
}

TEST_F(ComponentsManagerTest, SingleChoiceLeavesExactlyTheChosenEnabledComponent) {
  auto list = ComponentList{component("A", true), component("B", false),
                            component("C", true, true, false), component("D", false, false)};
  tasks_ = std::make_shared<RecordingSetting>(list, true);
  SettingsManager::components.set(tasks_);
  screen_on_form();
  // Down leads from A to B, and Space picks it. A gives up its mark, while the disabled C and the
  // hidden D keep the flags they came with.
  screen.push_keys({keys::Space, keys::Down, keys::Space, keys::Tab, keys::Enter, keys::Tab});
  field(0).edit();
  ASSERT_EQ(tasks_->assigned.size(), 1u);
  EXPECT_EQ(names(tasks_->assigned[0]), (std::vector<std::string>{"A-", "B+", "C+", "D-"}));
}

class ComponentsDialogTest : public tevra_test::HeadlessTest {};

TEST_F(ComponentsDialogTest, SortsByCodePointsAndKeepsTiesInOrder) {
  auto first_b = component("b", false);
  auto second_b = component("b", true);
  auto dialog = ComponentsMultiSelectDialog::make(
      {component("Ä", false), first_b, component("a", false), second_b, component("B", false)},
      nullptr);
  // Capitals sort before small letters and "Ä" after both, because its code point, 196, is above
  // that of "b", 98. The two entries named "b" keep the order in which they were given.
  EXPECT_EQ(names(dialog->values), (std::vector<std::string>{"B-", "a-", "b-", "b+", "Ä-"}));
  EXPECT_EQ(dialog->values[2], first_b);
  auto& list = static_cast<ComponentsMultiSelect&>(*dialog->checkboxes);
  // The selection is kept as positions in the sorted list: B is 0, a is 1, the first b is 2 and
  // the chosen b is 3.
  EXPECT_EQ(list.value, std::vector<int>{3});
}

TEST_F(ComponentsDialogTest, ToggleTwiceRestoresTheFlag) {
  std::vector<ComponentList> accepted;
  auto dialog = ComponentsMultiSelectDialog::make(
      {component("a", true), component("b", false, true, false)},
      [&](const ComponentList& list) { accepted.push_back(list); });
  // Two Spaces leave "a" as it was. The disabled "b" takes its mark all the same: unlike the
  // single choice, the check list lets the user mark a disabled line.
  screen.push_keys({keys::Space, keys::Space, keys::Down, keys::Space, keys::Tab, keys::Enter});
  dialog->edit();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(names(accepted[0]), (std::vector<std::string>{"a+", "b+"}));
}

TEST_F(ComponentsDialogTest, TheAboveMarkerShowsWhileTheListIsScrolled) {
  ComponentList many;
  for (char c = 'a'; c <= 'z'; ++c)
    many.push_back(component(std::string("item ") + c, false));
  auto dialog = ComponentsMultiSelectDialog::make(many, nullptr, {.name = "Many"});
  dialog->display();
  EXPECT_FALSE(shows("- above -"));
  // Ten steps down lead to the eleventh of 26 items, far enough to scroll the first one out of
  // view.
  screen.push_keys({keys::Down, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down,
                    keys::Down, keys::Down, keys::Down, keys::Down});
  EXPECT_THROW(dialog->edit(), cursesui::ScreenError);
  EXPECT_TRUE(shows("- above -"));
  EXPECT_FALSE(shows("item a"));
  screen.push_key(keys::Home);
  // The earlier exception merely ended the wait for keys; the dialog keeps its state and can be
  // edited again. Home brings the first item back, and with it the marker disappears.
  EXPECT_THROW(dialog->edit(), cursesui::ScreenError);
  EXPECT_FALSE(shows("- above -"));
  EXPECT_TRUE(shows("item a"));
}

}  // namespace
}  // namespace tevra_installer_console
