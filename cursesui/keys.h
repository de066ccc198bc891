#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// A key as the toolkit sees it: either a typed character (a Unicode code
// point) or a function key. The two never share values, so a Cyrillic letter
// can never read as an arrow or a function key, and no byte of a UTF-8
// sequence (0x9B inside "Л") ever arrives as a key of its own.
namespace cursesui {

enum class FunctionKey : char32_t {
  Up = 1,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  BackTab,
  Backspace,
  Delete,
  Insert,
  Enter,
  Resize,
  Mouse,
  F0 = 100,  // F1 is F0 + 1, and so on
};

struct Key {
  bool function = false;
  char32_t code = 0;

  static constexpr Key character(char32_t cp) { return Key{false, cp}; }
  static constexpr Key fn(FunctionKey key) { return Key{true, static_cast<char32_t>(key)}; }
  static constexpr Key f(int n) {
    return Key{true, static_cast<char32_t>(FunctionKey::F0) + static_cast<char32_t>(n)};
  }

  bool is_character() const { return !function; }
  friend constexpr bool operator==(Key, Key) = default;
};

struct KeyHash {
  size_t operator()(Key key) const noexcept {
    return std::hash<char32_t>()(key.code) ^ (key.function ? 0x9e3779b9u : 0u);
  }
};

namespace keys {
inline constexpr Key Tab = Key::character(9);
inline constexpr Key Enter = Key::character(10);
inline constexpr Key Return = Key::character(13);
inline constexpr Key Escape = Key::character(27);
inline constexpr Key Space = Key::character(32);
inline constexpr Key CtrlO = Key::character(15);
inline constexpr Key Up = Key::fn(FunctionKey::Up);
inline constexpr Key Down = Key::fn(FunctionKey::Down);
inline constexpr Key Left = Key::fn(FunctionKey::Left);
inline constexpr Key Right = Key::fn(FunctionKey::Right);
inline constexpr Key Home = Key::fn(FunctionKey::Home);
inline constexpr Key End = Key::fn(FunctionKey::End);
inline constexpr Key PageUp = Key::fn(FunctionKey::PageUp);
inline constexpr Key PageDown = Key::fn(FunctionKey::PageDown);
inline constexpr Key BackTab = Key::fn(FunctionKey::BackTab);
inline constexpr Key Backspace = Key::fn(FunctionKey::Backspace);
inline constexpr Key Delete = Key::fn(FunctionKey::Delete);
inline constexpr Key KeypadEnter = Key::fn(FunctionKey::Enter);
inline constexpr Key Resize = Key::fn(FunctionKey::Resize);
inline constexpr Key Mouse = Key::fn(FunctionKey::Mouse);
inline constexpr Key F1 = Key::f(1);
inline constexpr Key F10 = Key::f(10);
}  // namespace keys

// True for a key that a text field takes as typed text.
bool is_printable(Key key);

}  // namespace cursesui
