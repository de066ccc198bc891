/*
 * Connects a setting's components to a list view through a model and a filtering proxy. A click
 * arrives as a proxy index, is mapped to the model and toggled there, and the model's signal then
 * refreshes the label. The selection returns to the setting through setup_backend.
 */
#include "graphical/components_manager.h"

#include <QListView>

#include "core/settings/components.h"
#include "graphical/elided_text_label.h"

namespace tevra_installer_qt {

ComponentsManager::ComponentsManager(QListView* listview, ElidedTextLabel* label,
                                     QPushButton* button,
                                     tevra_installer::ComponentsSetting& backend)
    : listview(listview), label(label), button(button), backend(backend) {
  model.set_components(backend.components());
  proxy.setSourceModel(&model);
  listview->setModel(&proxy);
  connect(listview, &QListView::clicked, this,
          [this](const QModelIndex& index) { check_index(index); });
  connect(&model, &ComponentListModel::checked_components_changed, this,
          &ComponentsManager::update_label);
  // Filling the model does not emit checked_components_changed, so the label needs this first
  // explicit update.
  update_label();
}

ComponentsManager::~ComponentsManager() {
  // The view outlives the manager in its form; it must not keep our proxy.
  if (listview->model() == &proxy)
    listview->setModel(nullptr);
}

void ComponentsManager::check_index(const QModelIndex& index) {
  // The model looks up components by its own rows, which differ from the proxy's once a hidden
  // component is filtered out.
  model.check_index(proxy.mapToSource(index));
}

void ComponentsManager::update_label() {
  label->set_text(model.checked_names().join(QStringLiteral(", ")));
}

void ComponentsManager::setup_components_and_update_label() {
  model.set_components(backend.components());
  update_label();
}

void ComponentsManager::retranslate() {
  update_label();
}

void ComponentsManager::setup_backend() {
  backend.set_components(model.components());
}

}  // namespace tevra_installer_qt
