#pragma once

#include <QStyledItemDelegate>

namespace tevra_installer_qt {

// Draws each row of a single-choice list as a radio button.
class RadioButtonDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace tevra_installer_qt
