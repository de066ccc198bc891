#include "graphical/elided_text_label.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

namespace tevra_installer_qt {

ElidedTextLabel::ElidedTextLabel(QLabel* label, const QString& text)
    : QObject(nullptr), label(label), metrics(label->font()), text_(text) {
  // The label shows what its width allows: the text it holds must not set
  // that width, or the window could never be narrower than a text once shown.
  QSizePolicy policy = label->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Ignored);
  label->setSizePolicy(policy);
  label->installEventFilter(this);
}

void ElidedTextLabel::set_text(const QString& text) {
  text_ = text;
  update_elided_text();
}

void ElidedTextLabel::update_elided_text() {
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, label->width());
  label->setText(shown);
  // What was cut can still be read; a tooltip already open shows the text
  // of now, not the one it opened on.
  // A label that shows plain text shows it so in its tooltip too: a text
  // a tooltip would take for markup goes there as the markup of that text.
  const bool escaped = label->textFormat() == Qt::PlainText && Qt::mightBeRichText(text());
  const QString tip = shown == text() ? QString()
                      : escaped       ? Qt::convertFromPlainText(text())
                                      : text();
  const bool open =
      QToolTip::isVisible() && !label->toolTip().isEmpty() && QToolTip::text() == label->toolTip();
  label->setToolTip(tip);
  if (!open || QToolTip::text() == tip)
    return;
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(QCursor::pos(), tip, label);
}

bool ElidedTextLabel::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    update_elided_text();
    return true;
  }
  return false;
}

}  // namespace tevra_installer_qt
