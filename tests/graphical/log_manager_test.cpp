/*
 * Checks the button that switches between the views of the installation page: 0 is the slides, 1
 * the log and 2 the result. Before the result is opened the button goes between slides and log,
 * afterwards between result and log. The button's text names what the next click does, so the
 * tests compare view and text as a pair.
 */
#include "graphical/log_manager.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

using tevra_installer_qt::LogManager;

namespace {

class LogManagerTest : public ::testing::Test {
 protected:
  LogManagerTest() {
    // The manager picks views by position, so the stack needs all three pages before a manager is
    // built.
    for (int i = 0; i < 3; ++i)
      views.addWidget(new QWidget(&views));
  }

  // (shown view, button text)
  std::pair<int, QString> state() const { return {views.currentIndex(), button.text()}; }

  QPushButton button{"form text"};
  QStackedWidget views;
  QPlainTextEdit log_view;
  QPlainTextEdit info_view;
};

}  // namespace

TEST_F(LogManagerTest, BeforeTheResultTheButtonTogglesSlidesAndLog) {
  LogManager manager(&button, &views, &log_view, &info_view);
  using State = std::pair<int, QString>;
  EXPECT_EQ(state(), State(0, "Open log"));
  button.click();
  EXPECT_EQ(state(), State(1, "Open presentation"));
  button.click();
  EXPECT_EQ(state(), State(0, "Open log"));

  // Opening the log from code leaves the button in the same state as a click would, so the next
  // click leads back to the slides.
  manager.open_installation_log();
  EXPECT_EQ(state(), State(1, "Open presentation"));
  button.click();
  EXPECT_EQ(state(), State(0, "Open log"));
}

TEST_F(LogManagerTest, LinesAreAppendedWithoutSwitching) {
  LogManager manager(&button, &views, &log_view, &info_view);
  manager.log("first");
  // An empty message still takes a line of its own, hence the two line breaks in the expected
  // text.
  manager.log("");
  manager.log("third");
  EXPECT_EQ(log_view.toPlainText(), "first\n\nthird");
  EXPECT_EQ(views.currentIndex(), 0);
}

TEST_F(LogManagerTest, AfterTheResultTheButtonTogglesResultAndLog) {
  LogManager manager(&button, &views, &log_view, &info_view);
  using State = std::pair<int, QString>;
  info_view.appendPlainText("before");
  manager.open_installation_info("T");
  EXPECT_EQ(state(), State(2, "Open log"));
  EXPECT_EQ(info_view.toPlainText(), "before\nT");
  button.click();
  EXPECT_EQ(state(), State(1, "Close log"));
  button.click();
  EXPECT_EQ(state(), State(2, "Open log"));

  // A second result is added below the first instead of replacing it.
  manager.open_installation_info("U");
  EXPECT_EQ(info_view.toPlainText(), "before\nT\nU");
  manager.open_installation_log();
  EXPECT_EQ(state(), State(1, "Close log"));
  button.click();
  EXPECT_EQ(state(), State(2, "Open log"));
}

TEST_F(LogManagerTest, AnUnknownViewChangesNothing) {
  LogManager manager(&button, &views, &log_view, &info_view);
  button.click();
  // The name is looked up before anything is switched, so after the exception view and text still
  // agree and the button goes on working.
  EXPECT_THROW(manager.switch_pages("slides"), std::out_of_range);
  EXPECT_EQ(views.currentIndex(), 1);
  EXPECT_EQ(button.text(), "Open presentation");
  button.click();
  EXPECT_EQ(views.currentIndex(), 0);
}
