#pragma once

#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "core/translator.h"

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
  void show(const tevra_installer::DeferredText& text);
  void show_error(const QString& id, const QString& text);
  // values fill the text's named placeholders ("{username}") after it is
  // translated.
  void show_error(const QString& id, const QString& text, const QVariantMap& values);
  // A text whose placeholders may stand for texts of their own (a refusal
  // with its reason): all of it is translated together.
  void show_error(const QString& id, const tevra_installer::DeferredText& text);
  void hide_error(const QString& id);
  void retranslate(const QString& locale);

  struct Error {
    QString id;
    // Untranslated.
    tevra_installer::DeferredText text;
  };

  // The untranslated text last shown, with its placeholders' values.
  tevra_installer::DeferredText current;
  QLabel* label_icon;
  QLabel* label_text;
  // The outstanding errors, the most recently reported last.
  std::vector<Error> errors;

 signals:
  void error();
  void noerror();
};

}  // namespace tevra_installer_qt
