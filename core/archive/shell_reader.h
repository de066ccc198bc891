#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// A shell script read as the shell reads it, for what its commands are and
// what their words are made of; nothing of it is run. The initramfs hooks of
// a system archive are read so (ModuleScripts).

// Whether the word is one the shell takes for a variable's or a function's
// name.
bool is_shell_name(std::string_view word);

// The end of the token that starts at `at`, as the shell reads it: a quoted
// text, a $(...), ${...} or `...` with all that nests in it, an escaped byte,
// or one byte. A token the text ends before it is closed ends with the text.
std::size_t shell_token_end(std::string_view text, std::size_t at);

// The fields of a text split at blanks and newlines, its line continuations
// taken out, quoted parts kept whole.
std::vector<std::string_view> shell_fields(std::string_view text);

// The script's lines with their continuations joined, without comments and
// blank lines.
std::vector<std::string> shell_logical_lines(std::string_view script);

// The text of a here-document, and how the shell reads it: expanded where
// its delimiter is unquoted, its lines' leading tabs taken off with "<<-".
struct Heredoc {
  std::string_view body;
  bool expanded = true;
  std::string delimiter;
  bool strip_tabs = false;
};

// A redirection of a command: its operator ("<", "<<", "<<-", "<<<", "<>",
// ">", ">>", ">|", "&>") with its word, and for "<<" and "<<-" the
// here-document, which the reader's owner keeps (ShellReader::take_heredocs).
struct Redirection {
  std::string_view op;
  std::string_view word;
  const Heredoc* heredoc = nullptr;
};

// A command of a script, as far as a reading needs it: a simple command
// that names one (Simple) or any other (Other), a pipeline, a
// `for` loop (its variable and words), a `while` or `until` loop (its
// condition), a function's definition (its name and body) and any other
// compound command (Block: `if`, `case`, a brace group or a subshell), with
// the commands they run and the redirections of their input and output.
struct ShellCommand {
  enum class Kind { Simple, Other, Pipeline, For, While, Function, Block };
  Kind kind = Kind::Other;
  std::vector<std::string_view> words;
  std::vector<Redirection> input;
  std::vector<Redirection> output;
  std::vector<ShellCommand> body;
  std::vector<ShellCommand> condition;
  bool listed = false;    // a `for` loop with "in"
  bool subshell = false;  // ( ... )
  bool branches = false;  // `if`, `case`: its tests choose the commands that run
  // After "&&" or "||": it runs or not as the command before it ends.
  bool conditional = false;
};

// What a reader tells of the assignments it meets: a value, or none for a
// variable that `for`, `read` or `getopts` sets, or bash's "+=" adds to.
using Assigning = std::function<void(std::string_view name, std::optional<std::string_view> value)>;

// A script parsed into its commands: each `for`, `while`, `until`, `if`,
// `case`, brace group, subshell and function, each pipeline and each simple
// command that names one, plainly or by a word the shell works out, or
// gathers modules as auto_add_modules does (`modules="$modules ..."`). Its
// words end at blanks, at the shell's operators and at redirections;
// comments are passed over, and the bodies of here-documents, which begin at
// the line after the one that names them, are taken out. Compound commands
// nested deeper than `deepest`, more than `most_commands` commands kept
// (each command of a pipeline among them) or more than `most_words` words
// kept make it fail. Closing words where none is awaited are passed over.
//   ShellReader reader(script, assigning);
//   std::vector<ShellCommand> commands = reader.read();
//   if (reader.failed()) ...
class ShellReader {
 public:
  struct Limits {
    std::size_t deepest = 100;
    std::size_t most_commands = 1 << 16;
    std::size_t most_words = 1 << 20;
  };

  ShellReader(std::string_view script, Assigning assigning);
  ShellReader(std::string_view script, Assigning assigning, Limits limits);
  ~ShellReader();

  std::vector<ShellCommand> read();
  bool failed() const { return failed_; }
  // The tokens read, and the pipelines, a simple command being one.
  std::size_t tokens() const { return tokens_; }
  std::size_t pipelines() const { return pipelines_; }
  // The here-documents the commands' redirections point to, to be kept as
  // long as the commands are.
  std::deque<Heredoc> take_heredocs();

 private:
  class Lexer;
  struct Token;
  const Token& peek(std::size_t ahead = 0);
  Token take();
  bool at_word(std::string_view word);
  bool at_operator(std::string_view op);
  bool at_redirection();
  void skip_newlines();
  bool at_closer();
  void keep(ShellCommand& command, std::vector<ShellCommand>& into);
  void list(std::vector<ShellCommand>& commands);
  void pipeline(std::vector<ShellCommand>& commands);
  void command(std::vector<ShellCommand>& parts);
  void for_loop(ShellCommand& loop);
  void body_of_loop(ShellCommand& loop);
  void if_command(ShellCommand& block);
  void case_command(ShellCommand& block);
  void redirections(ShellCommand& command);
  void redirection(ShellCommand& command);
  void simple(std::vector<ShellCommand>& parts);
  bool assignment(std::string_view word);
  void forget_read(const std::vector<std::string_view>& words, std::string_view name);

  std::unique_ptr<Lexer> lexer_;
  Assigning assigning_;
  Limits limits_;
  std::vector<Token> pending_;
  std::size_t depth_ = 0;
  std::size_t commands_ = 0;
  std::size_t words_ = 0;
  std::size_t tokens_ = 0;
  std::size_t pipelines_ = 0;
  bool failed_ = false;
};

// A part of a word: plain text, a variable's value, a command's output, a
// positional parameter ("1", "@", "*"), the word a set parameter gives in
// place of its value (Alternative: "${x:+WORD}"), or what the shell works
// out otherwise ($#, ${#x}, $((...))); `quoted` where it stands within
// double quotes, where the shell does not split it into fields. A variable
// or positional parameter with a default ("${x:-WORD}", "${x=WORD}") is its
// value or the word's, `otherwise` the word's text as written; with "?" it
// is its value. An alternative's `otherwise` is its word, `text` the name.
// One whose value loses the pattern WORD off its end or start
// ("${x%WORD}", "%%", "#", "##") has that operator as `trim` and WORD as
// written as `otherwise`.
struct WordPart {
  enum class Kind { Text, Variable, Output, Positional, Alternative, Unknown };
  Kind kind;
  std::string text;
  bool quoted = false;
  std::optional<std::string> otherwise = std::nullopt;
  std::string trim = {};
  bool operator==(const WordPart&) const = default;
};

// The parts of a word, its quotes and line continuations taken off. A line
// of a here-document the shell expands is read as a double-quoted word whose
// quotes are text.
std::vector<WordPart> word_parts(std::string_view word, bool heredoc_line = false);

// The text of a word all of whose parts are plain; none otherwise.
std::optional<std::string> plain_text(std::string_view word);

}  // namespace tevra_installer
