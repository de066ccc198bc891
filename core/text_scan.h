#pragma once

#include <cstddef>
#include <string_view>

// Left-to-right scans for the short patterns that outside text (names,
// locales, values of a task list) is checked against. std::regex recurses
// once per character a repetition takes, so a long value overflows the stack;
// a scan takes each character once and never recurses. The scans are greedy
// and never back off: each pattern written with them must not need to.
namespace tevra_installer {

inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
inline bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || is_ascii_letter(c);
}

class TextScan {
 public:
  static constexpr std::size_t any = static_cast<std::size_t>(-1);

  explicit TextScan(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Takes the characters `accept` allows, at most `most` of them; true when
  // at least `least` were there. Nothing is taken when there were too few.
  template <typename Accept>
  bool take(Accept accept, std::size_t least = 1, std::size_t most = any) {
    std::size_t n = 0;
    while (n < most && pos_ + n < text_.size() && accept(text_[pos_ + n]))
      ++n;
    if (n < least)
      return false;
    pos_ += n;
    return true;
  }

  // Takes `c` when it comes next.
  bool take_char(char c) {
    if (peek() != c || at_end())
      return false;
    ++pos_;
    return true;
  }

  // Takes one character of `set` when one comes next.
  bool take_one_of(std::string_view set) {
    if (at_end() || set.find(text_[pos_]) == std::string_view::npos)
      return false;
    ++pos_;
    return true;
  }

  // Takes `word` when the text goes on with it.
  bool take_text(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether every character of `text` is one `accept` allows, and there are
// between `least` and `most` of them.
template <typename Accept>
bool consists_of(std::string_view text, Accept accept, std::size_t least = 1,
                 std::size_t most = TextScan::any) {
  TextScan scan(text);
  return scan.take(accept, least, most) && scan.at_end();
}

}  // namespace tevra_installer
