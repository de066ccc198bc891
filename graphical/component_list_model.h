#pragma once

#include <map>
#include <string>

#include <QAbstractListModel>

#include "core/settings/component.h"

Q_DECLARE_METATYPE(tevra_installer::ComponentPtr)

namespace tevra_installer_qt {

// The components of one setting as a list of check marks. The model works on
// the setting's own component objects: a changed check mark is a changed
// `selected` of that object.
class ComponentListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  ComponentListModel();

  const tevra_installer::ComponentList& components() const { return components_; }
  void set_components(tevra_installer::ComponentList values);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  static QString format_name(const tevra_installer::Component& component);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  static Qt::CheckState component_check_state_role(const tevra_installer::Component& component);
  static void set_component_check_state_role(tevra_installer::Component& component,
                                             const QVariant& check_state);

  // Toggles the row; checking it also checks what it depends on.
  void check_index(const QModelIndex& index);
  // Makes the row the one choice among the enabled, visible components.
  void check_index_exclusively(const QModelIndex& index);

  tevra_installer::ComponentList checked_components() const;
  tevra_installer::ComponentList showable_checked_components() const;
  QStringList checked_names() const;

 signals:
  void checked_components_changed();

 private:
  tevra_installer::ComponentList components_;
  std::map<tevra_installer::ComponentId, int> index_by_id_;
};

}  // namespace tevra_installer_qt
