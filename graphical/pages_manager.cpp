/*
 * Moves the installer window between its three pages and enables or disables their navigation
 * buttons. Widgets are found by their object names in the window, so the form must be built before
 * this object is, and renaming a widget there means changing the name here.
 */
#include "graphical/pages_manager.h"

#include <stdexcept>
#include <string>

#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>

namespace tevra_installer_qt {

namespace {

template <typename Widget>
Widget* form_widget(QMainWindow* window, const char* name) {
  // findChild() searches nested children too and gives null when either the name or the widget
  // type does not match.
  auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
  if (!widget)
    throw std::logic_error(std::string("The main window has no widget ") + name);
  return widget;
}

}  // namespace

void PagesManager::enable_button(QPushButton* button) {
  button->setEnabled(true);
}

void PagesManager::disable_button(QPushButton* button) {
  button->setEnabled(false);
}

PagesManager::PagesManager(QMainWindow* mainwindow)
    : ui(mainwindow), stkw(form_widget<QStackedWidget>(mainwindow, "stackedWidgetPages")) {
  setup();
}

void PagesManager::setup() {
  // Back and Continue are looked up here, so a missing one fails at construction; a missing
  // Install or Finish button shows up at its first use. The third page has no button connected
  // here and is opened through open_page3().
  connect(button("pushButtonBack"), &QPushButton::clicked, this, &PagesManager::open_page1);
  connect(button("pushButtonContinue"), &QPushButton::clicked, this, &PagesManager::open_page2);
}

int PagesManager::current_page() const {
  return stkw->currentIndex();
}

void PagesManager::open_page1() {
  stkw->setCurrentIndex(0);
}

void PagesManager::open_page2() {
  stkw->setCurrentIndex(1);
}

void PagesManager::open_page3() {
  // Method names count from one, stack indexes from zero: after this call current_page() gives 2.
  stkw->setCurrentIndex(2);
}

void PagesManager::enable_continue_button() {
  enable_button(button("pushButtonContinue"));
}

void PagesManager::disable_continue_button() {
  disable_button(button("pushButtonContinue"));
}

void PagesManager::enable_install_button() {
  enable_button(button("pushButtonInstall"));
}

void PagesManager::disable_install_button() {
  disable_button(button("pushButtonInstall"));
}

void PagesManager::enable_finish_button() {
  enable_button(button("pushButtonFinish"));
}

void PagesManager::disable_finish_button() {
  disable_button(button("pushButtonFinish"));
}

QPushButton* PagesManager::button(const char* name) const {
  return form_widget<QPushButton>(ui, name);
}

}  // namespace tevra_installer_qt
