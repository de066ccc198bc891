#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QLabel;
class QPushButton;

namespace tevra_installer {
class DisksLayoutsManager;
}

namespace tevra_installer_qt {

class DisksLayoutDialog;

// The disk row of the settings page: its button opens the one disk-layout
// editor of the run, and its label always shows the editor's summary.
class DiskManager : public QObject {
  Q_OBJECT

 public:
  // The button and label belong to the main window's form; disk_layout is the
  // run's disk-layout setting and must outlive the row.
  DiskManager(QPushButton* button, QLabel* label,
              tevra_installer::DisksLayoutsManager& disk_layout);
  ~DiskManager() override;

  QPushButton* button() const { return button_; }
  QLabel* label() const { return label_; }
  DisksLayoutDialog* dialog() const { return dialog_.get(); }

  void setup();
  void open_dialog();
  void retranslate(const QString& locale);

 private:
  QPushButton* button_;
  QLabel* label_;
  std::unique_ptr<DisksLayoutDialog> dialog_;
};

}  // namespace tevra_installer_qt
