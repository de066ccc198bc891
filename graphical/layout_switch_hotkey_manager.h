#pragma once

#include <QObject>

class QComboBox;

namespace tevra_installer_qt {

// The key combination that switches keyboard layouts: a choice is written to
// the keyboard setting and put on the running display at once.
class LayoutSwitchHotkeyManager : public QObject {
  Q_OBJECT

 public:
  explicit LayoutSwitchHotkeyManager(QComboBox* combobox);

  void setup();
  void add_keys();
  void on_combobox_activated();
  void setup_backend();
  void retranslate();

  QComboBox* combobox;
  int selected_index = 0;
};

}  // namespace tevra_installer_qt
