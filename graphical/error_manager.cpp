#include "graphical/error_manager.h"

#include <algorithm>

#include <QLabel>

#include "core/translator.h"

namespace tevra_installer_qt {

namespace {

QString translated(const QString& text, const QVariantMap& values) {
  tevra_installer::DeferredText deferred{text.toStdString(), {}};
  for (auto value = values.begin(); value != values.end(); ++value)
    deferred.values.emplace_back(value.key().toStdString(), value.value().toString().toStdString());
  return QString::fromStdString(tevra_installer::translate(deferred));
}

}  // namespace

ErrorManager::ErrorManager(QLabel* label_icon, QLabel* label_text)
    : label_icon(label_icon), label_text(label_text) {
  setup();
}

void ErrorManager::setup() {
  hide();
}

void ErrorManager::hide() {
  label_text->hide();
  label_icon->hide();
  emit noerror();
}

void ErrorManager::show(const QString& text, const QVariantMap& values) {
  current_text = text;
  current_values = values;
  label_text->setText(translated(text, values));
  label_text->show();
  label_icon->show();
  emit error();
}

void ErrorManager::show_error(const QString& id, const QString& text) {
  show_error(id, text, {});
}

void ErrorManager::show_error(const QString& id, const QString& text, const QVariantMap& values) {
  std::erase_if(errors, [&](const Error& entry) { return entry.id == id; });
  errors.push_back({id, text, values});
  show(text, values);
}

void ErrorManager::hide_error(const QString& id) {
  auto held = std::find_if(errors.begin(), errors.end(),
                           [&](const Error& entry) { return entry.id == id; });
  if (held == errors.end())
    return;
  errors.erase(held);
  if (errors.empty()) {
    hide();
    return;
  }
  show(errors.back().text, errors.back().values);
}

void ErrorManager::retranslate(const QString& /*locale*/) {
  label_text->setText(translated(current_text, current_values));
}

}  // namespace tevra_installer_qt
