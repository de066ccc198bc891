#pragma once

#include <QObject>
#include <QString>

#include "graphical/installation_manager.h"

class QLabel;
class QProgressBar;

namespace tevra_installer_qt {

// The progress display of the installation page: the bar and the text of the
// step under way.
class UIProgressManager : public QObject, public InstallationProgressView {
  Q_OBJECT

 public:
  UIProgressManager(QLabel* description_label, QProgressBar* progressbar);

  QProgressBar* bar() const override { return progressbar; }
  void set_progress(int value, const QString& description) override;
  // Takes the display off the page once the run has ended.
  void hide() override;

  QLabel* description_label;
  QProgressBar* progressbar;
};

}  // namespace tevra_installer_qt
