#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QRect>
#include <QThread>

#include "core/settings/component.h"

class QPushButton;
class QShowEvent;

namespace Ui {
class ComponentsDialog;
}

namespace tevra_installer {
class ComponentsSetting;
}

namespace tevra_installer_qt {

class ComponentsManager;
class ElidedTextLabel;

// Reads the installation state of a setting's components off the GUI thread.
class ComponentsLoader : public QThread {
  Q_OBJECT

 public:
  explicit ComponentsLoader(tevra_installer::ComponentsSetting& csetting);

  tevra_installer::ComponentsSetting& csetting;
  // The failure of the last run; read once the thread has finished.
  std::optional<std::string> error;

 signals:
  void ready();

 protected:
  void run() override;
};

// The modal choice of one component setting: OK keeps the user's marks, any
// other way out puts back the list as it was when the dialog opened.
class ComponentsDialog : public QDialog {
  Q_OBJECT

 public:
  ComponentsDialog(const QString& title, ElidedTextLabel* label, QPushButton* button,
                   tevra_installer::ComponentsSetting& backend);
  ~ComponentsDialog() override;

  std::unique_ptr<ComponentsManager> create_manager(tevra_installer::ComponentsSetting& backend,
                                                    ElidedTextLabel* label, QPushButton* button);
  void setup();
  void setup_backend();
  // Runs the dialog modally; returns when it has closed.
  void show();
  void apply();
  void reset();
  void retranslate(const QString& locale);

  // Without a window manager the dialog is put below the main window's
  // header and made tall enough for its list.
  static QRect geometry_without_window_manager(const QRect& geometry);

  QString title;
  ComponentsLoader loader;
  std::unique_ptr<ComponentsManager> components_manager;
  // The list as it was when the dialog opened or was last confirmed.
  tevra_installer::ComponentList components;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void finish_loading();
  // Enabled while the list has a component to show; otherwise the tooltip
  // says that there is none.
  void update_button();

  std::unique_ptr<Ui::ComponentsDialog> ui_;
  QPushButton* button_;
  bool loading_ = false;
};

}  // namespace tevra_installer_qt
