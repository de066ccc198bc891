#include "graphical/elided_text_label.h"

#include <QEvent>
#include <QLabel>

namespace tevra_installer_qt {

ElidedTextLabel::ElidedTextLabel(QLabel* label, const QString& text)
    : QObject(nullptr), label(label), metrics(label->font()), text_(text) {
  label->installEventFilter(this);
}

void ElidedTextLabel::set_text(const QString& text) {
  text_ = text;
  update_elided_text();
}

void ElidedTextLabel::update_elided_text() {
  label->setText(metrics.elidedText(text(), Qt::ElideRight, label->width()));
}

bool ElidedTextLabel::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    update_elided_text();
    return true;
  }
  return false;
}

}  // namespace tevra_installer_qt
