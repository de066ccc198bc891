#pragma once

#include <utility>

#include <QFont>
#include <QFontMetrics>
#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;

namespace tevra_installer_qt {

// Keeps a long text on a form's label cut at the right to the label's width,
// in one row or in the rows set_rows gives it (broken between words, else
// anywhere, the last row cut); the whole text stays readable through text()
// and, while cut, as the label's tooltip. The label takes the width its
// layout gives it: its text never widens it.
class ElidedTextLabel : public QObject {
  Q_OBJECT

 public:
  explicit ElidedTextLabel(QLabel* label, const QString& text = QString());

  const QString& text() const { return text_; }
  const QString& whole() const { return whole_; }
  void set_text(const QString& text);
  // A text shortened already, whose whole the tooltip shows while the label
  // shows less of it.
  void set_text(const QString& text, const QString& whole);
  void update_elided_text();
  // The label shows that many rows, and is as tall as they need.
  void set_rows(int rows);
  // Whether the label shows the text whole at its width of now.
  bool fits(const QString& text) const;
  // The tooltip opens above the label, or below its window where the
  // screen has no room above: never over what lies below the label in its
  // window (a button a click there is meant for, which would only close the
  // tooltip).
  void set_tip_above(bool above) { tip_above_ = above; }

  bool eventFilter(QObject* qobject, QEvent* event) override;

  QLabel* label;
  // Taken once: the label's font at construction.
  QFontMetrics metrics;

 private:
  // The text's rows at the label's width, as many as it takes.
  QStringList rows_of(const QString& text) const;
  // What the label shows of the text, and whether that is less than all of
  // it.
  std::pair<QString, bool> shown_text() const;
  void show_tip(const QString& tip, const QPoint& at);

  QFont font_;
  QString text_;
  QString whole_;
  int rows_ = 1;
  bool tip_above_ = false;
};

}  // namespace tevra_installer_qt
