#include "graphical/error_manager.h"

#include <string>
#include <vector>

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/translator.h"

using tevra_installer_qt::ErrorManager;

namespace {

struct Event {
  enum Kind { Show, Hide } kind;
  const char* id;
  const char* text = "";
};

struct SequenceCase {
  const char* name;
  std::vector<Event> events;
  // Expected after the last event: the shown text ("" = hidden), held ids in
  // order, and the signal counts of the whole sequence.
  const char* shown;
  std::vector<const char*> held;
  int errors;
  int noerrors;
};

class ErrorManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { tevra_installer::Translator::reset(); }

  QLabel icon;
  QLabel text;
};

class ErrorManagerSequenceTest : public ErrorManagerTest,
                                 public ::testing::WithParamInterface<SequenceCase> {};

}  // namespace

TEST_F(ErrorManagerTest, StartsHiddenAndEmpty) {
  icon.show();
  text.show();
  ErrorManager manager(&icon, &text);
  EXPECT_TRUE(icon.isHidden());
  EXPECT_TRUE(text.isHidden());
  EXPECT_TRUE(manager.errors.empty());
  EXPECT_TRUE(manager.current.text.empty());
}

TEST_P(ErrorManagerSequenceTest, ShowsTheLatestOutstandingError) {
  const SequenceCase& c = GetParam();
  ErrorManager manager(&icon, &text);
  QSignalSpy errors(&manager, &ErrorManager::error);
  QSignalSpy noerrors(&manager, &ErrorManager::noerror);
  for (const Event& e : c.events) {
    if (e.kind == Event::Show)
      manager.show_error(e.id, e.text);
    else
      manager.hide_error(e.id);
  }
  const bool shown = std::string(c.shown) != "-";
  EXPECT_EQ(text.isHidden(), !shown);
  EXPECT_EQ(icon.isHidden(), !shown);
  if (shown) {
    EXPECT_EQ(text.text(), c.shown);
  }
  std::vector<std::string> held;
  for (const auto& entry : manager.errors)
    held.push_back(entry.id.toStdString());
  EXPECT_EQ(held, std::vector<std::string>(c.held.begin(), c.held.end()));
  EXPECT_EQ(errors.count(), c.errors);
  EXPECT_EQ(noerrors.count(), c.noerrors);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ErrorManagerSequenceTest,
    ::testing::Values(
        SequenceCase{"ShowThenHide",
                     {{Event::Show, "hostname", "invalid hostname"}, {Event::Hide, "hostname"}},
                     "-",
                     {},
                     1,
                     1},
        SequenceCase{"UnknownIdChangesNothing", {{Event::Hide, "nobody"}}, "-", {}, 0, 0},
        SequenceCase{"UnknownIdWhileShown",
                     {{Event::Show, "a", "text a"}, {Event::Hide, "b"}},
                     "text a",
                     {"a"},
                     1,
                     0},
        SequenceCase{
            "LastWithdrawnShowsThePrevious",
            {{Event::Show, "a", "text a"}, {Event::Show, "b", "text b"}, {Event::Hide, "b"}},
            "text a",
            {"a"},
            3,
            0},
        SequenceCase{
            "EarlierWithdrawnKeepsTheLatest",
            {{Event::Show, "a", "text a"}, {Event::Show, "b", "text b"}, {Event::Hide, "a"}},
            "text b",
            {"b"},
            3,
            0},
        SequenceCase{"ReportedAgainMovesToTheEnd",
                     {{Event::Show, "a", "text a"},
                      {Event::Show, "b", "text b"},
                      {Event::Show, "a", "text a2"},
                      {Event::Hide, "a"}},
                     "text b",
                     {"b"},
                     4,
                     0},
        SequenceCase{"WithdrawnLatestFallsBackToTheNextLatest",
                     {{Event::Show, "a", "text a"},
                      {Event::Show, "b", "text b"},
                      {Event::Show, "c", "text c"},
                      {Event::Hide, "c"}},
                     "text b",
                     {"a", "b"},
                     4,
                     0},
        SequenceCase{"ReportedAgainIsHeldAsTheLatest",
                     {{Event::Show, "a", "text a"},
                      {Event::Show, "b", "text b"},
                      {Event::Show, "a", "text a2"}},
                     "text a2",
                     {"b", "a"},
                     3,
                     0},
        SequenceCase{"SameReportTwiceHoldsOne",
                     {{Event::Show, "a", "text a"}, {Event::Show, "a", "text a"}},
                     "text a",
                     {"a"},
                     2,
                     0},
        SequenceCase{"AllWithdrawnHides",
                     {{Event::Show, "a", "text a"},
                      {Event::Show, "b", "text b"},
                      {Event::Hide, "b"},
                      {Event::Hide, "a"}},
                     "-",
                     {},
                     3,
                     1},
        SequenceCase{"EmptyTextIsShown", {{Event::Show, "a", ""}}, "", {"a"}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorManagerTest, RetranslateFollowsTheCoreLanguageWithoutSignals) {
  ErrorManager manager(&icon, &text);
  manager.show_error("hostname", "invalid hostname");
  QSignalSpy errors(&manager, &ErrorManager::error);
  QSignalSpy noerrors(&manager, &ErrorManager::noerror);
  tevra_installer::Translator::change_locale("ru_RU");
  manager.retranslate("ru_RU");
  EXPECT_NE(text.text(), "invalid hostname");
  EXPECT_FALSE(text.isHidden());
  EXPECT_EQ(manager.current.text, "invalid hostname");

  // Hidden: the last shown text is translated anew into the hidden label.
  manager.hide_error("hostname");
  tevra_installer::Translator::change_locale("en_US");
  manager.retranslate("en_US");
  EXPECT_TRUE(text.isHidden());
  EXPECT_EQ(text.text(), "invalid hostname");
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(noerrors.count(), 1);
}

TEST_F(ErrorManagerTest, PlaceholdersAreFilledAfterTranslationInEachLanguage) {
  ErrorManager manager(&icon, &text);
  const QString reserved = "User name \"{username}\" is reserved or already in use";
  manager.show_error("username", reserved, {{"username", "root"}});
  EXPECT_EQ(text.text(), "User name \"root\" is reserved or already in use");
  tevra_installer::Translator::change_locale("ru_RU");
  manager.retranslate("ru_RU");
  const std::string russian = tevra_installer::translate(reserved.toStdString());
  ASSERT_NE(russian, reserved.toStdString());
  EXPECT_EQ(text.text().toStdString(),
            fmt::format(fmt::runtime(russian), fmt::arg("username", "root")));
  // A text without values keeps its braces.
  manager.show_error("other", "{not a placeholder}");
  EXPECT_EQ(text.text(), "{not a placeholder}");
}

// A refusal may hold its reasons as texts of their own: each is translated
// with the whole, in every language the page goes through.
TEST_F(ErrorManagerTest, TextsInsideATextFollowTheLanguage) {
  ErrorManager manager(&icon, &text);
  const tevra_installer::DeferredText both{
      "{layout}\n{hostname}",
      {},
      {{"layout", {"Disks layout is empty"}}, {"hostname", {"invalid hostname"}}}};
  manager.show_error("disk_layout", both);
  EXPECT_EQ(text.text(), "Disks layout is empty\ninvalid hostname");
  tevra_installer::Translator::change_locale("ru_RU");
  manager.retranslate("ru_RU");
  const std::string russian = tevra_installer::translate("Disks layout is empty") + "\n" +
                              tevra_installer::translate("invalid hostname");
  ASSERT_NE(russian, "Disks layout is empty\ninvalid hostname");
  EXPECT_EQ(text.text().toStdString(), russian);
}
