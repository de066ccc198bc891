#include "graphical/error_manager.h"

#include <algorithm>

#include <QLabel>

#include "graphical/core_text.h"

namespace tevra_installer_qt {

namespace {

QString translated(const QString& text) {
  return core_text(text.toStdString());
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

void ErrorManager::show(const QString& text) {
  current_text = text;
  label_text->setText(translated(text));
  label_text->show();
  label_icon->show();
  emit error();
}

void ErrorManager::show_error(const QString& id, const QString& text) {
  std::erase_if(errors, [&](const auto& entry) { return entry.first == id; });
  errors.emplace_back(id, text);
  show(text);
}

void ErrorManager::hide_error(const QString& id) {
  auto held = std::find_if(errors.begin(), errors.end(),
                           [&](const auto& entry) { return entry.first == id; });
  if (held == errors.end())
    return;
  errors.erase(held);
  if (errors.empty()) {
    hide();
    return;
  }
  show(errors.back().second);
}

void ErrorManager::retranslate(const QString& /*locale*/) {
  label_text->setText(translated(current_text));
}

}  // namespace tevra_installer_qt
