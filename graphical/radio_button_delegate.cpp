/*
 * Paints a row by filling a radio button option from the model's text and check state and letting
 * the view's style draw it; an invalid index goes to the base delegate.
 */
#include "graphical/radio_button_delegate.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace tevra_installer_qt {

void RadioButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  if (!index.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionButton button;
  button.rect = option.rect;
  button.text = index.data(Qt::DisplayRole).toString();
  // A row without a check state converts to 0 and is drawn as off.
  button.state = index.data(Qt::CheckStateRole).toInt() != 0 ? QStyle::State_On : QStyle::State_Off;
  button.state |= QStyle::State_Enabled;
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_RadioButton, &button, painter, option.widget);
}

}  // namespace tevra_installer_qt
