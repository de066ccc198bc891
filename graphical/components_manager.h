#pragma once

#include <QObject>

#include "graphical/component_list_model.h"
#include "graphical/component_proxy_model.h"

class QListView;
class QModelIndex;
class QPushButton;

namespace tevra_installer {
class ComponentsSetting;
}

namespace tevra_installer_qt {

class ElidedTextLabel;

// Shows the components of one setting in a list view, with the names of the
// chosen ones as a summary on a label; a click on a row toggles it.
class ComponentsManager : public QObject {
  Q_OBJECT

 public:
  ComponentsManager(QListView* listview, ElidedTextLabel* label, QPushButton* button,
                    tevra_installer::ComponentsSetting& backend);
  ~ComponentsManager() override;

  // Called with an index of `proxy`, as the list view reports it.
  virtual void check_index(const QModelIndex& index);

  void update_label();
  // Shows the setting's components afresh, after they were loaded.
  void setup_components_and_update_label();
  void retranslate();
  void setup_backend();

  QListView* listview;
  ElidedTextLabel* label;
  QPushButton* button;
  tevra_installer::ComponentsSetting& backend;
  ComponentListModel model;
  ComponentProxyModel proxy;
};

}  // namespace tevra_installer_qt
