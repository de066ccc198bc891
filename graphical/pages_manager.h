#pragma once

#include <QObject>

class QMainWindow;
class QPushButton;
class QStackedWidget;

namespace tevra_installer_qt {

// Moves the main window between its pages (0 licence, 1 settings,
// 2 installation) and switches the page buttons. The widgets are found by
// their object names in the window's form: stackedWidgetPages,
// pushButtonBack, pushButtonContinue, pushButtonInstall, pushButtonFinish.
class PagesManager : public QObject {
  Q_OBJECT

 public:
  static void enable_button(QPushButton* button);
  static void disable_button(QPushButton* button);

  // Throws std::logic_error when the window lacks one of the widgets.
  explicit PagesManager(QMainWindow* mainwindow);

  void setup();
  int current_page() const;
  void open_page1();
  void open_page2();
  void open_page3();
  void enable_continue_button();
  void disable_continue_button();
  void enable_install_button();
  void disable_install_button();
  void enable_finish_button();
  void disable_finish_button();

  QMainWindow* ui;
  QStackedWidget* stkw;

 private:
  QPushButton* button(const char* name) const;
};

}  // namespace tevra_installer_qt
