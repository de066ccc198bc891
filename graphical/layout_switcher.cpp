/*
 * Shows the active X keyboard group as two letters on a button and steps to the next group on a
 * click. The X side keeps one display connection and a keyboard description read when it was
 * opened, while the active group is asked from the server each time. A one-second timer refreshes
 * the text, so switches made outside the button show up too, and a group beyond the known count
 * makes the switcher open the keyboard anew.
 */
#include "graphical/layout_switcher.h"

#include <stdexcept>

#include <QPushButton>
#include <QTimer>

// Last: Xlib defines macros that clash with names in Qt headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tevra_installer_qt {

namespace {

class X11Keyboard : public XKeyboard {
 public:
  X11Keyboard() {
    int event = 0, error = 0, reason = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    display_ = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
    if (!display_)
      throw std::runtime_error("No X display with the keyboard extension");
    keyboard_ = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!keyboard_ || XkbGetNames(display_, XkbGroupNamesMask, keyboard_) != Success ||
        XkbGetControls(display_, XkbGroupsWrapMask, keyboard_) != Success) {
      // The destructor does not run for a constructor that throws, so the keyboard and the
      // connection are released here.
      close();
      throw std::runtime_error("The X keyboard cannot be read");
    }
  }
  ~X11Keyboard() override { close(); }
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  int group_num() const override {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
      throw std::runtime_error("The X keyboard state cannot be read");
    return state.group;
  }
  void set_group_num(int group) override {
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    // Read back at once by the indicator: the server must have it.
    XSync(display_, False);
  }
  int groups_count() const override { return keyboard_->ctrls->num_groups; }
  std::string group_name() const override {
    const int group = group_num();
    // The group indexes a table of XkbNumKbdGroups atoms, so its range is checked first; an empty
    // slot means no name.
    if (group < 0 || group >= XkbNumKbdGroups || !keyboard_->names->groups[group])
      throw std::runtime_error("The keyboard group has no name");
    char* name = XGetAtomName(display_, keyboard_->names->groups[group]);
    if (!name)
      throw std::runtime_error("The keyboard group has no name");
    std::string text(name);
    // Xlib hands the string over to the caller, so it is freed once copied.
    XFree(name);
    return text;
  }

 private:
  void close() {
    if (keyboard_)
      XkbFreeKeyboard(keyboard_, 0, True);
    keyboard_ = nullptr;
    if (display_)
      XCloseDisplay(display_);
    display_ = nullptr;
  }

  Display* display_ = nullptr;
  XkbDescPtr keyboard_ = nullptr;
};

}  // namespace

std::unique_ptr<XKeyboard> XKeyboard::open() {
  return std::make_unique<X11Keyboard>();
}

// xkb is declared before open_keyboard_, so the factory is called through the parameter before
// being moved into the member. An exception from it leaves the constructor.
LayoutSwitcher::LayoutSwitcher(QPushButton* button, KeyboardFactory open_keyboard)
    : QObject(nullptr),
      button(button),
      xkb(open_keyboard()),
      timer(new QTimer(this)),
      open_keyboard_(std::move(open_keyboard)) {
  setup();
}

void LayoutSwitcher::setup() {
  connect(button, &QPushButton::clicked, this, &LayoutSwitcher::switch_and_display);
  connect(timer, &QTimer::timeout, this, &LayoutSwitcher::display);
  timer->start(1000);
}

void LayoutSwitcher::load_layouts() {
  // The new keyboard is opened before the old one is released; if opening throws, xkb keeps the
  // old one.
  xkb = open_keyboard_();
}

void LayoutSwitcher::switch_and_display() {
  // A click whose switch fails leaves the text to the next refresh.
  try {
    switch_group();
  } catch (const std::exception&) {
    return;
  }
  display();
}

void LayoutSwitcher::switch_group() {
  const int group = xkb->group_num();
  const int count = xkb->groups_count();
  // With three groups, 0 leads to 1, 1 to 2, and 2 back to 0.
  if (group >= count - 1)
    xkb->set_group_num(0);
  else
    xkb->set_group_num(xkb->group_num() + 1);
}

void LayoutSwitcher::display() {
  try {
    const int group = xkb->group_num();
    const int count = xkb->groups_count();
    // The count dates from the opening, the group from just now: group 2 against a count of 2
    // shows that the description is out of date.
    if (group >= count) {
      load_layouts();
      xkb->set_group_num(0);
    }
    // "English (US)" becomes "EN".
    button->setText(QString::fromStdString(xkb->group_name()).left(2).toUpper());
  } catch (const std::exception&) {
    button->setText(QStringLiteral("EN"));
  }
}

}  // namespace tevra_installer_qt
