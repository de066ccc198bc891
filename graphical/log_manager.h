#pragma once

#include <map>

#include <QObject>
#include <QString>

#include "graphical/installation_manager.h"

class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tevra_installer_qt {

// The three views of the installation page (slides, log, result) and the one
// button that steps between them. Before the result the button toggles
// slides and log; once the result is shown it toggles result and log.
class LogManager : public QObject, public InstallationLogView {
  Q_OBJECT

 public:
  // One view: its index in the stacked widget, the button text while it is
  // shown, and the view the button leads to.
  struct PageRecord {
    int index;
    QString text;
    QString next_page;
  };

  LogManager(QPushButton* button, QStackedWidget* stacked_widget, QPlainTextEdit* log_text_edit,
             QPlainTextEdit* info_text_edit);

  void setup();
  void button_clicked();
  // next_page is "presentation", "log" or "installation_info"; another name
  // throws std::out_of_range and changes nothing.
  void switch_pages(const QString& next_page);
  void log(const QString& text) override;
  void open_installation_info(const QString& text) override;
  void open_installation_log() override;

  QPushButton* button;
  QStackedWidget* stkw;
  QPlainTextEdit* log_text_edit;
  QPlainTextEdit* info_text_edit;
  std::map<QString, PageRecord> pages_data;
  // Points into pages_data.
  PageRecord* current_page_data;
};

}  // namespace tevra_installer_qt
