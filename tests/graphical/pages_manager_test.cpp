/*
 * Checks the switching of the installer's pages and the enabling of its buttons. The manager is
 * given only a window, so the test window carries a page stack and four buttons under the object
 * names by which they can be found. Clicks on Back and Continue move the current page, counted
 * from 0, while the enable and disable calls leave the page alone.
 */
#include "graphical/pages_manager.h"

#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using tevra_installer_qt::PagesManager;

namespace {

// The few widgets of the main form that the page switcher uses.
class PagesWindow : public QMainWindow {
 public:
  // Stack and buttons belong to the central widget and through it to the window, so the raw
  // pointers below stay valid for as long as the window lives.
  PagesWindow() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    pages = new QStackedWidget(central);
    pages->setObjectName("stackedWidgetPages");
    for (int i = 0; i < 3; ++i)
      pages->addWidget(new QWidget(pages));
    layout->addWidget(pages);
    for (QPushButton** button : {&back, &next, &install, &finish}) {
      *button = new QPushButton(central);
      layout->addWidget(*button);
    }
    back->setObjectName("pushButtonBack");
    next->setObjectName("pushButtonContinue");
    install->setObjectName("pushButtonInstall");
    finish->setObjectName("pushButtonFinish");
    setCentralWidget(central);
  }

  QStackedWidget* pages;
  QPushButton* back;
  QPushButton* next;
  QPushButton* install;
  QPushButton* finish;
};

}  // namespace

TEST(PagesManager, BackAndContinueSwitchPagesAndConstructionChangesNothing) {
  PagesWindow window;
  // Page 1 and a disabled Continue differ from a new window's state, so a constructor that reset
  // either one would be noticed.
  window.pages->setCurrentIndex(1);
  window.next->setEnabled(false);
  PagesManager manager(&window);
  EXPECT_EQ(manager.current_page(), 1);
  EXPECT_FALSE(window.next->isEnabled());

  window.back->click();
  EXPECT_EQ(manager.current_page(), 0);
  // click() does nothing on a disabled button, so Continue must be enabled before it can turn the
  // page.
  window.next->setEnabled(true);
  window.next->click();
  EXPECT_EQ(manager.current_page(), 1);
  // The names count pages from 1 and current_page from 0, so page 3 is index 2. Opening the page
  // already shown changes nothing.
  manager.open_page3();
  manager.open_page3();
  EXPECT_EQ(manager.current_page(), 2);
  manager.open_page1();
  EXPECT_EQ(manager.current_page(), 0);
}

TEST(PagesManager, EachButtonOperationChangesOnlyItsButton) {
  PagesWindow window;
  PagesManager manager(&window);
  // Each row pairs the two operations with the one button they may change. The member pointers let
  // one loop run the same check for all three pairs.
  struct Row {
    void (PagesManager::*disable)();
    void (PagesManager::*enable)();
    QPushButton* button;
  };
  for (const Row& row : {Row{&PagesManager::disable_continue_button,
                             &PagesManager::enable_continue_button, window.next},
                         Row{&PagesManager::disable_install_button,
                             &PagesManager::enable_install_button, window.install},
                         Row{&PagesManager::disable_finish_button,
                             &PagesManager::enable_finish_button, window.finish}}) {
    (manager.*row.disable)();
    // All four buttons are looked at after each call, so a change to a neighbour would fail too.
    for (QPushButton* button : {window.back, window.next, window.install, window.finish})
      EXPECT_EQ(button->isEnabled(), button != row.button);
    (manager.*row.enable)();
    for (QPushButton* button : {window.back, window.next, window.install, window.finish})
      EXPECT_TRUE(button->isEnabled());
  }
  EXPECT_EQ(manager.current_page(), 0);

  // The static forms need no manager and work on a button outside the window.
  QPushButton other;
  PagesManager::disable_button(&other);
  EXPECT_FALSE(other.isEnabled());
  PagesManager::enable_button(&other);
  EXPECT_TRUE(other.isEnabled());
}

TEST(PagesManager, AWindowWithoutThePagesIsRefused) {
  // A plain main window has no page stack, so the constructor must throw rather than leave a
  // manager with nothing to switch.
  QMainWindow window;
  EXPECT_THROW(PagesManager manager(&window), std::logic_error);
}
