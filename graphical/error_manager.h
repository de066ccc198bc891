#pragma once

#include <utility>
#include <vector>

#include <QObject>
#include <QString>

class QLabel;

namespace tevra_installer_qt {

// Shows the input errors of the settings pages: every outstanding error is
// held by the identifier its page reported it under, the latest one is shown
// (translated at showing time) and the signals tell whether any is left.
class ErrorManager : public QObject {
  Q_OBJECT

 public:
  // Both labels belong to the main window's form.
  ErrorManager(QLabel* label_icon, QLabel* label_text);

  void setup();
  void hide();
  void show(const QString& text);
  void show_error(const QString& id, const QString& text);
  void hide_error(const QString& id);
  void retranslate(const QString& locale);

  // The untranslated text last shown.
  QString current_text;
  QLabel* label_icon;
  QLabel* label_text;
  // (identifier, untranslated text), the most recently reported last.
  std::vector<std::pair<QString, QString>> errors;

 signals:
  void error();
  void noerror();
};

}  // namespace tevra_installer_qt
