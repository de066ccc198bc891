/*
 * Shows a local HTML page picked by the installer language, which retranslate() passes on to
 * setup(), and overrides the window's geometry on show when there is no window manager.
 */
#include "graphical/ui/help_dialog.h"

#include <algorithm>

#include <QDir>
#include <QEvent>
#include <QUrl>

#include "graphical/utils.h"
#include "ui_help_dialog.h"

namespace tevra_installer_qt {

HelpDialog::HelpDialog(const QString& help_directory_path)
    : help_directory_path(help_directory_path), ui(std::make_unique<Ui::HelpDialog>()) {
  ui->setupUi(this);
  connect(ui->pushButtonOk, &QPushButton::clicked, this, &QDialog::accept);
}

HelpDialog::~HelpDialog() = default;

// For "ru_RU" the page is "help_ru_RU.html". A "#" in the locale would stay part of the file name
// and not start a fragment.
void HelpDialog::setup(const QString& locale) {
  // The locale comes from the configuration; QUrl builds the file URL, so no
  // character of it is read as URL syntax.
  const QString page = QDir(help_directory_path).filePath("help_" + locale + ".html");
  ui->helpTextBrowser->setSource(QUrl::fromLocalFile(page));
}

void HelpDialog::retranslate(const QString& locale) {
  setup(locale);
}

QRect HelpDialog::geometry_without_window_manager(const QRect& geometry) {
  // A height of 300 grows to 400, while 520 stays; x and the width are kept.
  return QRect(geometry.x(), 115, geometry.width(), std::max(geometry.height(), 400));
}

void HelpDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange)
    ui->retranslateUi(this);
}

void HelpDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (Utils::no_window_manager())
    setGeometry(geometry_without_window_manager(geometry()));
}

}  // namespace tevra_installer_qt
