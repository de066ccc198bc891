#pragma once

#include "graphical/components_manager.h"

namespace tevra_installer_qt {

// A list in which exactly one component is chosen, drawn as radio buttons.
class ExclusiveComponentsManager : public ComponentsManager {
  Q_OBJECT

 public:
  ExclusiveComponentsManager(QListView* listview, ElidedTextLabel* label, QPushButton* button,
                             tevra_installer::ComponentsSetting& backend);

  void check_index(const QModelIndex& index) override;
};

}  // namespace tevra_installer_qt
