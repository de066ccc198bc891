#pragma once

#include <QComboBox>

class QPaintEvent;

namespace tevra_installer_qt {

// A combo box narrower than its longest entries: the current entry is drawn
// cut at the right with an ellipsis, and its whole text is the box's tooltip.
// The open list shows every entry whole. Forms use it in place of QComboBox.
class ElidedComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ElidedComboBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tevra_installer_qt
