#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "core/setup/common/room.h"
#include "core/translator.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tevra_installer {
class DisksLayoutsManager;
}

namespace tevra_installer_qt {

class DisksLayoutDialog;
class ErrorManager;

// The disk row of the settings page: its button opens the one disk-layout
// editor of the run, and its label always shows the editor's summary. A
// layout refused when it was chosen (or none chosen) is an input error of
// the page, like an invalid host name: it is reported under kLayoutError
// until a layout is accepted, so that Install stays unavailable meanwhile.
// A layout without room for the chosen system archive is reported so too,
// once the archive's reading is done: the row asks from the UI thread, on a
// timer, whether the reading thread is done, and reports the layout again
// when it is (or when another archive was chosen).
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
  // Sends error and noerror to the page's error display, and reports the
  // choice made while the row was built.
  void report_to(ErrorManager& errors);
  // Reports whether the chosen layout can be taken; the row calls it after
  // each choice or edit the editor registers.
  void report_layout();

  static inline const QString kLayoutError = QStringLiteral("disk_layout");
  // How often the row asks whether the archive's reading has ended.
  static constexpr int kArchivePollMs = 250;

 signals:
  // reason is kept untranslated: it is shown in the language of the moment.
  void error(const QString& ident, const tevra_installer::DeferredText& reason);
  void noerror(const QString& ident);

 private:
  void follow_archive_reading();

  QPushButton* button_;
  QLabel* label_;
  tevra_installer::DisksLayoutsManager& disk_layout_;
  std::unique_ptr<DisksLayoutDialog> dialog_;
  QTimer* archive_timer_;
  tevra_installer::ArchiveReadingWatch archive_watch_;
  // The reason last reported, filled: a language change registers the
  // choice again, and reporting the same reason anew would put it in front
  // of an error the user made later on another row.
  std::optional<std::string> reported_;
};

}  // namespace tevra_installer_qt
