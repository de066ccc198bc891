#pragma once

#include <memory>

#include <QDialog>
#include <QString>

class QEvent;
class QShowEvent;

namespace Ui {
class HelpDialog;
}

namespace tevra_installer_qt {

// The help viewer: the page "help_<locale>.html" of the help folder, loaded
// for each installer language as it is chosen. Without a window manager it
// places itself below the main window's header on every show.
class HelpDialog : public QDialog {
  Q_OBJECT

 public:
  explicit HelpDialog(const QString& help_directory_path);
  ~HelpDialog() override;

  // Loads the page of the locale; a missing page leaves the view empty.
  void setup(const QString& locale);
  void retranslate(const QString& locale);

  // Where the dialog goes when no window manager places it.
  static QRect geometry_without_window_manager(const QRect& geometry);

  const QString help_directory_path;
  std::unique_ptr<Ui::HelpDialog> ui;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace tevra_installer_qt
