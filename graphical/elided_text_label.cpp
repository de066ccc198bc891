#include "graphical/elided_text_label.h"

#include <QEvent>
#include <QLabel>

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
  // What was cut can still be read.
  label->setToolTip(shown == text() ? QString() : text());
}

bool ElidedTextLabel::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    update_elided_text();
    return true;
  }
  return false;
}

}  // namespace tevra_installer_qt
