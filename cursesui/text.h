#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text measured in terminal columns. Every width in the toolkit is a display
// width: a Cyrillic letter takes one column, a wide (CJK) character two, a
// combining mark none. Byte counts never reach the screen.
namespace cursesui {

// Columns taken by one code point: 0, 1 or 2.
int char_width(char32_t cp);

// Columns taken by UTF-8 text.
int display_width(std::string_view text);

// The longest start of `text` that fits into `columns` columns; a wide
// character that would be cut in half is left out.
std::string clip_to_width(std::string_view text, int columns);

// Number of code points, the length the installer's texts count in.
int text_length(std::string_view text);

// The message as it is wrapped: tabs become blanks and carriage returns go.
std::string prepare_message(std::string_view text);

// Display lines of at most `width` columns: every "\n" starts a new line,
// longer lines break at the last blank that fits, a word longer than a line
// is cut.
std::vector<std::string> wrap_message_lines(std::string_view message, int width);

// Splits at every "\n" only; "a\n" gives "a" and "".
std::vector<std::string> split_at_newlines(std::string_view text);

// The text with its first letter in upper case, by Unicode's case rules
// (a Cyrillic first letter included).
std::string upper_first(std::string_view text);

// Editing UTF-8 text at a cursor counted in code points. The cursor is first
// kept inside the text; an insertion moves it past the new code point.
void insert_at_cursor(std::string& text, int& cursor, char32_t cp);
// Removes the code point before the cursor; nothing at the start.
void erase_before_cursor(std::string& text, int& cursor);
// Removes the code point at the cursor; nothing at the end.
void erase_at_cursor(std::string& text, int cursor);

}  // namespace cursesui
