#include "graphical/exclusive_components_manager.h"

#include <QListView>

#include "graphical/radio_button_delegate.h"

namespace tevra_installer_qt {

ExclusiveComponentsManager::ExclusiveComponentsManager(QListView* listview, ElidedTextLabel* label,
                                                       QPushButton* button,
                                                       tevra_installer::ComponentsSetting& backend)
    : ComponentsManager(listview, label, button, backend) {
  // The view owns the delegate, so it draws with it as long as it lives.
  listview->setItemDelegate(new RadioButtonDelegate(listview));
}

void ExclusiveComponentsManager::check_index(const QModelIndex& index) {
  model.check_index_exclusively(proxy.mapToSource(index));
}

}  // namespace tevra_installer_qt
