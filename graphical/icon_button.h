#pragma once

#include <QObject>
#include <QString>

class QPushButton;

namespace tevra_installer_qt {

// Turns a push button of a form into one that shows only the icon of an image
// file. Done once, at construction: a later retranslation of the form may set
// the button's text again. What a click does is wired elsewhere.
class IconButton : public QObject {
  Q_OBJECT

 public:
  IconButton(const QString& icon_file, QPushButton* button);

  void setup();

  const QString icon_file;
  // Belongs to its form, which outlives this object.
  QPushButton* const button;
};

}  // namespace tevra_installer_qt
