#include "graphical/ui/check_wait_box.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "graphical/core_text.h"
#include "graphical/elided_text_label.h"

namespace tevra_installer_qt {
namespace {

// Room for an apt line such as "Get:2 http://deb.debian.org/debian bookworm
// InRelease [151 kB]" in the average letters of the box's font.
constexpr int kLineLetters = 64;
// The rows the line may take, as at the console's wait: a wait for several
// sources names each.
constexpr int kLineRows = 2;
// What the box leaves of the screen on either side.
constexpr int kScreenMargin = 40;

}  // namespace

CheckWaitBox::CheckWaitBox(QWidget* parent)
    : QDialog(parent),
      message_(new QLabel(core_text("Checking the package repositories..."), this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Cancel, this)) {
  setWindowTitle(core_text("Please wait"));
  message_->setObjectName("labelMessage");
  message_->setWordWrap(true);
  auto* line = new QLabel(this);
  line->setObjectName("labelActivity");
  // The line is a program's of the archive: shown as it is, never read as
  // markup that could dress the box as the installer's own.
  line->setTextFormat(Qt::PlainText);
  activity_ = std::make_unique<ElidedTextLabel>(line);
  activity_->set_tip_above(true);
  activity_->set_rows(kLineRows);
  auto* busy = new QProgressBar(this);
  busy->setObjectName("progressBarBusy");
  busy->setRange(0, 0);
  buttons_->setObjectName("buttonBox");
  connect(buttons_, &QDialogButtonBox::rejected, this, &CheckWaitBox::reject);
  // No button of the box is Enter's: Cancel is pressed, not typed ahead.
  QPushButton* cancel = buttons_->button(QDialogButtonBox::Cancel);
  cancel->setAutoDefault(false);
  cancel->setDefault(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(line);
  layout->addWidget(busy);
  layout->addWidget(buttons_);
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  int width = fontMetrics().averageCharWidth() * kLineLetters;
  if (screen)
    width = std::min(width, screen->availableGeometry().width() - 2 * kScreenMargin);
  setFixedWidth(width);
}

CheckWaitBox::~CheckWaitBox() = default;

void CheckWaitBox::set_activity(const tevra_installer::CheckActivity& activity) {
  const auto fits = [this](const std::string& text) {
    return activity_->fits(QString::fromStdString(text));
  };
  const QString shown = QString::fromStdString(activity.text(fits));
  const QString whole = QString::fromStdString(activity.text());
  if (shown != activity_->text() || whole != activity_->whole())
    activity_->set_text(shown, whole);
}

void CheckWaitBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CheckWaitBox::finish() {
  finished_ = true;
  accept();
}

void CheckWaitBox::reject() {
  if (finished_ || stopping_)
    return;
  stopping_ = true;
  message_->setText(core_text("Stopping the check..."));
  buttons_->button(QDialogButtonBox::Cancel)->setEnabled(false);
  emit stop_asked();
}

}  // namespace tevra_installer_qt
