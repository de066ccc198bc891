#include "graphical/elided_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace tevra_installer_qt {

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
  // As QComboBox draws itself, with the text cut to the field it has: the
  // style would clip it in the middle of a character.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  int room = field.width();
  if (!option.currentIcon.isNull())
    room -= option.iconSize.width() + 4;
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, room);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace tevra_installer_qt
