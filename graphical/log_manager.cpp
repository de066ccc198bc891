/*
 * Steps the installation page between its slides, log and result views with a single button. Each
 * view's record names the view the button leads to, and a click follows the current record.
 * Showing the result rewrites the log's record, which changes the route from then on.
 */
#include "graphical/log_manager.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace tevra_installer_qt {

// The indexes must match the page order of the stacked widget. current_page_data is initialised
// after pages_data because it points into the map, whose elements stay in place.
LogManager::LogManager(QPushButton* button, QStackedWidget* stacked_widget,
                       QPlainTextEdit* log_text_edit, QPlainTextEdit* info_text_edit)
    : button(button),
      stkw(stacked_widget),
      log_text_edit(log_text_edit),
      info_text_edit(info_text_edit),
      pages_data{
          {QStringLiteral("presentation"),
           {0, QCoreApplication::translate("LogManager", "Open log"), QStringLiteral("log")}},
          {QStringLiteral("log"),
           {1, QCoreApplication::translate("LogManager", "Open presentation"),
            QStringLiteral("presentation")}},
          {QStringLiteral("installation_info"),
           {2, QCoreApplication::translate("LogManager", "Open log"), QStringLiteral("log")}},
      },
      current_page_data(&pages_data.at(QStringLiteral("presentation"))) {
  setup();
}

void LogManager::setup() {
  connect(button, &QPushButton::clicked, this, &LogManager::button_clicked);
  switch_pages(QStringLiteral("presentation"));
}

void LogManager::button_clicked() {
  switch_pages(current_page_data->next_page);
}

void LogManager::switch_pages(const QString& next_page) {
  // The lookup comes first, so an unknown name throws before the view or the button changes.
  PageRecord& record = pages_data.at(next_page);
  current_page_data = &record;
  stkw->setCurrentIndex(record.index);
  // The stored text may predate the first translator; translating it again
  // shows it in the language current now.
  button->setText(QCoreApplication::translate("LogManager", record.text.toUtf8().constData()));
}

void LogManager::log(const QString& text) {
  log_text_edit->appendPlainText(text);
}

void LogManager::open_installation_info(const QString& text) {
  PageRecord& log_record = pages_data.at(QStringLiteral("log"));
  // The log now leads back to the result instead of the slides: result, log, result. Without a
  // result, as after a failure, the log still leads to the slides.
  log_record.next_page = QStringLiteral("installation_info");
  log_record.text = QCoreApplication::translate("LogManager", "Close log");
  info_text_edit->appendPlainText(text);
  switch_pages(QStringLiteral("installation_info"));
}

void LogManager::open_installation_log() {
  switch_pages(QStringLiteral("log"));
}

}  // namespace tevra_installer_qt
