/*
 * Keeps the outstanding input errors in the order they were reported and mirrors the newest on a
 * label with an icon. Texts are held untranslated with their values and translated whenever they
 * go on the label, so retranslate can redo the current one. Reporting ends in show and the error
 * signal; withdrawing the last error ends in hide and noerror.
 */
#include "graphical/error_manager.h"

#include <algorithm>

#include <QLabel>

#include "core/translator.h"

namespace tevra_installer_qt {

namespace {

tevra_installer::DeferredText deferred(const QString& text, const QVariantMap& values) {
  tevra_installer::DeferredText result{text.toStdString(), {}};
  for (auto value = values.begin(); value != values.end(); ++value)
    result.values.emplace_back(value.key().toStdString(), value.value().toString().toStdString());
  return result;
}

QString translated(const tevra_installer::DeferredText& text) {
  return QString::fromStdString(tevra_installer::translate(text));
}

}  // namespace

ErrorManager::ErrorManager(QLabel* label_icon, QLabel* label_text)
    : label_icon(label_icon), label_text(label_text) {
  // A refusal names disks, labels and paths as they were read.
  label_text->setTextFormat(Qt::PlainText);
  setup();
}

void ErrorManager::setup() {
  hide();
}

// Clears only the display: the held errors and the current text stay as they are.
void ErrorManager::hide() {
  label_text->hide();
  label_icon->hide();
  emit noerror();
}

void ErrorManager::show(const tevra_installer::DeferredText& text) {
  current = text;
  label_text->setText(translated(text));
  label_text->show();
  label_icon->show();
  emit error();
}

void ErrorManager::show_error(const QString& id, const QString& text) {
  show_error(id, text, {});
}

void ErrorManager::show_error(const QString& id, const QString& text, const QVariantMap& values) {
  show_error(id, deferred(text, values));
}

void ErrorManager::show_error(const QString& id, const tevra_installer::DeferredText& text) {
  // An id reported again gives up its old place, so it is held once and becomes the newest: with a
  // and b held, reporting a leaves b, a.
  std::erase_if(errors, [&](const Error& entry) { return entry.id == id; });
  errors.push_back({id, text});
  show(text);
}

void ErrorManager::hide_error(const QString& id) {
  auto held = std::find_if(errors.begin(), errors.end(),
                           [&](const Error& entry) { return entry.id == id; });
  // Withdrawing an id that is not held changes nothing and emits no signal.
  if (held == errors.end())
    return;
  errors.erase(held);
  if (errors.empty()) {
    hide();
    return;
  }
  // Emits error again even if the error withdrawn was not the one on show.
  show(errors.back().text);
}

void ErrorManager::retranslate(const QString& /*locale*/) {
  label_text->setText(translated(current));
}

}  // namespace tevra_installer_qt
