#pragma once

#include <QObject>

class QComboBox;

namespace tevra_installer_qt {

// The key combination that switches keyboard layouts: a choice is written to
// the keyboard setting and put on the running display at once. With one
// layout no key reaches the keyboard: the box then says that none is needed
// and takes no choice, until add_keys() finds a second layout.
class LayoutSwitchHotkeyManager : public QObject {
  Q_OBJECT

 public:
  explicit LayoutSwitchHotkeyManager(QComboBox* combobox);

  void setup();
  // Fills the box anew for the setting's layouts and keys.
  void add_keys();
  void on_combobox_activated();
  void setup_backend();
  void retranslate();

  QComboBox* combobox;
  int selected_index = 0;

 private:
  void list_keys();
  void show_not_needed();
};

}  // namespace tevra_installer_qt
