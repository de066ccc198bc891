#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QPushButton;
class QTimer;

namespace tevra_installer_qt {

// The keyboard groups (layouts) of the X display the installer runs on.
class XKeyboard {
 public:
  virtual ~XKeyboard() = default;

  // The keyboard of the display named by DISPLAY; throws std::runtime_error
  // without an X display with the keyboard extension.
  static std::unique_ptr<XKeyboard> open();

  virtual int group_num() const = 0;
  // Makes the group active on the display.
  virtual void set_group_num(int group) = 0;
  virtual int groups_count() const = 0;
  // The name of the active group ("English (US)").
  virtual std::string group_name() const = 0;
};

// The button that shows the active keyboard layout and switches to the next
// one when clicked.
class LayoutSwitcher : public QObject {
  Q_OBJECT

 public:
  using KeyboardFactory = std::function<std::unique_ptr<XKeyboard>()>;

  explicit LayoutSwitcher(QPushButton* button, KeyboardFactory open_keyboard = &XKeyboard::open);

  void setup();
  // The layouts afresh, after the system language changed them.
  void load_layouts();
  void switch_and_display();
  void switch_group();
  void display();
  void retranslate() {}

  QPushButton* button;
  std::unique_ptr<XKeyboard> xkb;
  QTimer* timer;

 private:
  KeyboardFactory open_keyboard_;
};

}  // namespace tevra_installer_qt
