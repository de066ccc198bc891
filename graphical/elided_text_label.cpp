#include "graphical/elided_text_label.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

namespace tevra_installer_qt {

ElidedTextLabel::ElidedTextLabel(QLabel* label, const QString& text)
    : QObject(nullptr),
      label(label),
      metrics(label->font()),
      font_(label->font()),
      text_(text),
      whole_(text) {
  // The label shows what its width allows: the text it holds must not set
  // that width, or the window could never be narrower than a text once shown.
  QSizePolicy policy = label->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Ignored);
  label->setSizePolicy(policy);
  label->installEventFilter(this);
}

void ElidedTextLabel::set_text(const QString& text) {
  set_text(text, text);
}

void ElidedTextLabel::set_text(const QString& text, const QString& whole) {
  text_ = text;
  whole_ = whole;
  update_elided_text();
}

void ElidedTextLabel::set_rows(int rows) {
  rows_ = std::max(rows, 1);
  const QMargins margins = label->contentsMargins();
  label->setMinimumHeight(metrics.lineSpacing() * (rows_ - 1) + metrics.height() + margins.top() +
                          margins.bottom() + 2 * label->margin());
  update_elided_text();
}

QStringList ElidedTextLabel::rows_of(const QString& text) const {
  QTextLayout layout(text, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList rows;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->width());
    rows << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return rows;
}

bool ElidedTextLabel::fits(const QString& text) const {
  if (rows_ == 1)
    return metrics.horizontalAdvance(text) <= label->width();
  return rows_of(text).size() <= rows_;
}

std::pair<QString, bool> ElidedTextLabel::shown_text() const {
  if (rows_ == 1) {
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, label->width());
    return {shown, shown != text()};
  }
  QStringList rows = rows_of(text());
  const bool cut = rows.size() > rows_;
  if (cut) {
    const QString rest = rows.mid(rows_ - 1).join(QString());
    rows = rows.mid(0, rows_ - 1);
    rows << metrics.elidedText(rest, Qt::ElideRight, label->width());
  }
  // The blank a row was broken at is no part of what shows.
  for (QString& row : rows) {
    while (row.endsWith(' '))
      row.chop(1);
  }
  return {rows.join('\n'), cut};
}

void ElidedTextLabel::update_elided_text() {
  const auto [shown, cut] = shown_text();
  label->setText(shown);
  // What was cut can still be read; a tooltip already open shows the text
  // of now, not the one it opened on.
  // A label that shows plain text shows it so in its tooltip too: a text
  // a tooltip would take for markup goes there as the markup of that text.
  const bool escaped = label->textFormat() == Qt::PlainText && Qt::mightBeRichText(whole_);
  const QString tip = !cut && text() == whole_ ? QString()
                      : escaped                ? Qt::convertFromPlainText(whole_)
                                               : whole_;
  const bool open =
      QToolTip::isVisible() && !label->toolTip().isEmpty() && QToolTip::text() == label->toolTip();
  label->setToolTip(tip);
  if (!open || QToolTip::text() == tip)
    return;
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    show_tip(tip, QCursor::pos());
}

void ElidedTextLabel::show_tip(const QString& tip, const QPoint& at) {
  QToolTip::showText(at, tip, label);
  if (!tip_above_)
    return;
  // Qt places its tooltip below the pointer; the label it shows it in is
  // found among the top windows.
  QWidget* shown = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->inherits("QTipLabel") && window->isVisible())
      shown = window;
  }
  if (!shown)
    return;
  const QRect screen = label->screen()->availableGeometry();
  int y = label->mapToGlobal(QPoint(0, 0)).y() - shown->height();
  if (y < screen.top())
    y = label->window()->frameGeometry().bottom() + 1;
  shown->move(shown->x(), y);
}

bool ElidedTextLabel::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    update_elided_text();
    return true;
  }
  if (event->type() == QEvent::ToolTip && tip_above_) {
    if (label->toolTip().isEmpty())
      QToolTip::hideText();
    else
      show_tip(label->toolTip(), static_cast<QHelpEvent*>(event)->globalPos());
    return true;
  }
  return false;
}

}  // namespace tevra_installer_qt
