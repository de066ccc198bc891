#pragma once

#include <QFontMetrics>
#include <QObject>
#include <QString>

class QLabel;

namespace tevra_installer_qt {

// Keeps a long text on a form's label cut at the right to the label's width;
// the whole text stays readable through text() and, while cut, as the
// label's tooltip. The label takes the width its layout gives it: its text
// never widens it.
class ElidedTextLabel : public QObject {
  Q_OBJECT

 public:
  explicit ElidedTextLabel(QLabel* label, const QString& text = QString());

  const QString& text() const { return text_; }
  void set_text(const QString& text);
  void update_elided_text();

  bool eventFilter(QObject* qobject, QEvent* event) override;

  QLabel* label;
  // Taken once: the label's font at construction.
  QFontMetrics metrics;

 private:
  QString text_;
};

}  // namespace tevra_installer_qt
