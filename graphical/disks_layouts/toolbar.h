#pragma once

#include <map>
#include <vector>

#include <QToolBar>

#include "graphical/disks_layouts/structures.h"

class QAction;
class QTreeView;

namespace tevra_installer_qt {

// The disk-layout editor's tool bar: one action per ItemAction, in a fixed
// order with a separator after "Clear changes". It shows the actions of the
// current tree row and always "Clear changes"; it connects, enables and
// disables nothing, which is its owner's business.
class Toolbar : public QToolBar {
  Q_OBJECT

 public:
  // tree_view is kept for the owner's sake and never read.
  explicit Toolbar(QTreeView* tree_view = nullptr, QWidget* parent = nullptr);

  // The same object on every call; std::out_of_range for an unregistered id.
  QAction* action(ItemAction action_id) const;
  // Exactly these actions and "Clear changes" visible afterwards.
  void set_available_actions(const std::vector<ItemAction>& actions);
  void retranslate();

 private:
  void _setup();
  void _add_action(ItemAction action_id, const QIcon& icon, const QString& text = QString());

  QTreeView* tree_view_;
  std::map<ItemAction, QAction*> _actions;
};

}  // namespace tevra_installer_qt
