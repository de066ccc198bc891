/*
 * Reads a shell script without running it into a tree of commands, and splits words into literal
 * text and expansions. Lexer cuts the script into tokens that view it; ShellReader buffers them
 * through peek() and take() and descends from list() to pipeline() to command(), whose compound
 * forms call list() again. Assigned values go to the assigning_ callback as they are met, while
 * read() returns the commands. Words view the script and here-document redirections point into the
 * lexer's deque, so the script must outlive the commands and take_heredocs() comes after read().
 * Exceeding a limit sets failed_, ending the loops.
 */
#include "core/archive/shell_reader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

namespace tevra_installer {
namespace {

// The shell's operators, the longest first, as it reads them.
constexpr std::array<std::string_view, 19> kOperators = {"<<<", "<<-", ";;", "&&", "||", "<<", ">>",
                                                         "<&",  ">&",  "<>", ">|", "&>", ";",  "&",
                                                         "|",   "(",   ")",  "<",  ">"};
constexpr std::array<std::string_view, 11> kRedirections = {"<<<", "<<-", "<<", ">>", "<&", ">&",
                                                            "<>",  ">|",  "&>", "<",  ">"};
// What ends a list of commands where it starts a command.
constexpr std::array<std::string_view, 8> kClosers = {"then", "do", "done", "elif",
                                                      "else", "fi", "esac", "}"};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_character(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Where the line's comment begins: a "#" that starts a word outside quotes.
std::size_t comment_at(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); i = shell_token_end(line, i)) {
    if (line[i] == '#' && (i == 0 || is_blank(line[i - 1])))
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_shell_name(std::string_view word) {
  return !word.empty() && is_name_start(word.front()) &&
         std::all_of(word.begin(), word.end(), is_name_character);
}

// Steps over the unit that starts at `at`: one ordinary character, an escaped pair, or a quoted or
// substituted stretch with what is nested in it. For `$(a "b)")c` from 0, "$(" makes it wait for
// ")", the quote at 4 hides the ")" at 6 and closes at 7, and the ")" at 8 ends the stretch,
// giving 9. A stretch left open runs to the end of the line.
std::size_t shell_token_end(std::string_view line, std::size_t at) {
  // What each construct still open waits for, the innermost last.
  std::string closers;
  std::size_t i = at;
  do {
    if (i >= line.size())
      return line.size();
    const char c = line[i];
    const char waiting = closers.empty() ? '\0' : closers.back();
    // Single quotes are tested before the backslash, since within them a backslash is an ordinary
    // character.
    if (waiting == '\'') {
      if (c == '\'')
        closers.pop_back();
      ++i;
    } else if (c == '\\') {
      i += 2;
    } else if (waiting != '\0' && c == waiting) {
      closers.pop_back();
      ++i;
    } else if (waiting == '`') {
      ++i;
    } else if (c == '$' && i + 1 < line.size() && (line[i + 1] == '(' || line[i + 1] == '{')) {
      closers.push_back(line[i + 1] == '(' ? ')' : '}');
      i += 2;
    } else if (c == '"' || c == '`' || (c == '\'' && waiting != '"')) {
      closers.push_back(c);
      ++i;
    } else {
      // A plain "(" inside "$(...)" needs its own ")", or that one would end the substitution
      // early.
      if (c == '(' && waiting == ')')
        closers.push_back(')');
      ++i;
    }
  } while (!closers.empty());
  return std::min(i, line.size());
}

// Joins lines ending in a backslash, then cuts the comment and drops blank lines. "make \"
// followed by "all # x" becomes "make  all ": the backslash turns into a space, and the blank
// before the comment stays. The script's last line has nothing to join and is kept without its
// backslash.
std::vector<std::string> shell_logical_lines(std::string_view script) {
  std::vector<std::string> lines;
  std::string line;
  while (!script.empty()) {
    const std::size_t end = std::min(script.find('\n'), script.size());
    std::string_view part = script.substr(0, end);
    // Without a final newline `end` is the script's size, and removing one more character would go
    // out of range.
    script.remove_prefix(std::min(end + 1, script.size()));
    const bool continued = part.ends_with('\\');
    if (continued)
      part.remove_suffix(1);
    line += part;
    if (continued && !script.empty()) {
      line += ' ';
      continue;
    }
    const std::size_t comment = comment_at(line);
    line.resize(std::min(comment, line.size()));
    if (line.find_first_not_of(" \t") != std::string::npos)
      lines.push_back(std::move(line));
    line.clear();
  }
  return lines;
}

// The fields keep their quotes and view `text`, so they last no longer than it does. `a "b c"`
// gives `a` and `"b c"`, as shell_token_end() steps over the quoted blank.
std::vector<std::string_view> shell_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i]) || text[i] == '\n' ||
        (text[i] == '\\' && text.substr(i + 1, 1) == "\n")) {
      i += text[i] == '\\' ? 2 : 1;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != '\n')
      i = shell_token_end(text, i);
    fields.emplace_back(text.substr(start, std::min(i, text.size()) - start));
  }
  return fields;
}

// A token of the shell's: a word (with its quotes), an operator, the end of
// a line, or the end of the text.
struct ShellReader::Token {
  enum class Kind { Word, Operator, Newline, End };
  Kind kind = Kind::End;
  std::string_view text;
  // The text is compared with its quotes, so a quoted "done" in a script does not pass for the
  // reserved word.
  bool is(std::string_view word) const { return kind != Kind::End && text == word; }
};

// A script's tokens as the shell reads them: blanks, line continuations and
// comments between them passed over, and the bodies of here-documents taken
// out.
class ShellReader::Lexer {
 public:
  explicit Lexer(std::string_view script) : script_(script) {}

  // Past the end it gives End again on each call, so a caller may peek beyond it. Process
  // substitution has to be tested before the operators, which would split off its "<".
  Token next() {
    skip_blanks();
    if (at_ >= script_.size())
      return {};
    const char c = script_[at_];
    if (c == '\n') {
      ++at_;
      read_heredocs();
      return {Token::Kind::Newline, script_.substr(at_ - 1, 1)};
    }
    if (script_.substr(at_).starts_with("<(") || script_.substr(at_).starts_with(">(")) {
      // bash's process substitution is one word, up to its ")".
      const std::size_t start = at_;
      // Counts the parentheses outside quotes: `<(sort "a)" b)` goes to 1 at the "(", passes the
      // quoted ")" as one unit, and ends at 0 on the last ")".
      std::size_t depth = 0;
      while (at_ < script_.size()) {
        const char here = script_[at_];
        if (here == '(' || here == ')') {
          ++at_;
          depth = here == '(' ? depth + 1 : depth - 1;
          if (depth == 0)
            break;
        } else if (at_ == start || is_blank(here) || here == '\n') {
          ++at_;
        } else {
          at_ = shell_token_end(script_, at_);
        }
      }
      at_ = std::min(at_, script_.size());
      return {Token::Kind::Word, script_.substr(start, at_ - start)};
    }
    // The first match wins, so `<<-EOF` yields "<<-" and not "<<" followed by the word "-EOF".
    for (const std::string_view op : kOperators) {
      if (script_.substr(at_).starts_with(op)) {
        at_ += op.size();
        return {Token::Kind::Operator, script_.substr(at_ - op.size(), op.size())};
      }
    }
    const std::size_t start = at_;
    while (at_ < script_.size() && !ends_word(script_[at_]))
      at_ = shell_token_end(script_, at_);
    at_ = std::min(at_, script_.size());
    if (at_ < script_.size() && script_[at_] == '(' &&
        is_array_start(script_.substr(start, at_ - start)))
      array_words();
    return {Token::Kind::Word, script_.substr(start, at_ - start)};
  }

  // A here-document to be read after the current line. Any quoting of its
  // delimiter keeps its lines as they are written.
  const Heredoc* add_heredoc(std::string_view delimiter, bool strip_tabs) {
    // `E\OF` gives the delimiter "EOF" with `expanded` set to false. The caller gets its pointer
    // before the body is known: read_heredocs() fills that in at the next newline.
    Heredoc heredoc{.strip_tabs = strip_tabs};
    for (std::size_t i = 0; i < delimiter.size(); ++i) {
      const char c = delimiter[i];
      if (c == '\'' || c == '"' || c == '\\') {
        heredoc.expanded = false;
        if (c == '\\' && i + 1 < delimiter.size())
          heredoc.delimiter += delimiter[++i];
        continue;
      }
      heredoc.delimiter += c;
    }
    heredocs_.push_back(std::move(heredoc));
    return &heredocs_.back();
  }
  std::deque<Heredoc> take_heredocs() { return std::move(heredocs_); }

 private:
  static bool ends_word(char c) {
    return is_blank(c) || c == '\n' ||
           std::string_view(";&|()<>").find(c) != std::string_view::npos;
  }

  // bash's array assignment, "NAME=(" or "NAME+=(": its words up to the
  // ")" belong to the one word, over lines.
  static bool is_array_start(std::string_view word) {
    if (!word.ends_with('='))
      return false;
    word.remove_suffix(1);
    if (word.ends_with('+'))
      word.remove_suffix(1);
    return is_shell_name(word);
  }
  void array_words() {
    ++at_;
    while (at_ < script_.size() && script_[at_] != ')') {
      const char c = script_[at_];
      at_ = is_blank(c) || c == '\n' || c == '\r' ? at_ + 1 : shell_token_end(script_, at_);
    }
    at_ = std::min(at_ + 1, script_.size());
  }

  // A "#" reached here starts a token, since next() takes along one inside a word, so it opens a
  // comment. The newline after the comment is left to become its own token.
  void skip_blanks() {
    while (at_ < script_.size()) {
      const char c = script_[at_];
      if (is_blank(c) || c == '\r') {
        ++at_;
      } else if (c == '\\' && script_.substr(at_ + 1, 1) == "\n") {
        at_ += 2;
      } else if (c == '#') {
        at_ = std::min(script_.find('\n', at_), script_.size());
      } else {
        break;
      }
    }
  }

  // The delimiter's line ends a body, with "<<-" after its tabs.
  void read_heredocs() {
    // `cat <<A <<B` has two bodies in a row: each pass starts where the one before left at_, after
    // its delimiter line. read_ marks the first here-document whose body is still to be read.
    for (; read_ < heredocs_.size(); ++read_) {
      Heredoc& heredoc = heredocs_[read_];
      const std::size_t start = at_;
      std::size_t line = at_;
      while (line < script_.size()) {
        const std::size_t end = std::min(script_.find('\n', line), script_.size());
        std::string_view text = script_.substr(line, end - line);
        while (heredoc.strip_tabs && text.starts_with('\t'))
          text.remove_prefix(1);
        if (text == heredoc.delimiter)
          break;
        line = std::min(end + 1, script_.size());
      }
      // If the delimiter is not found, `line` has reached the script's end and the rest of the
      // script becomes the body. Tabs were taken off only for the comparison and are still in it.
      heredoc.body = script_.substr(start, line - start);
      at_ = std::min(script_.find('\n', line), script_.size());
      at_ = std::min(at_ + 1, script_.size());
    }
  }

  std::string_view script_;
  std::size_t at_ = 0;
  // Where each stays while more are added.
  std::deque<Heredoc> heredocs_;
  std::size_t read_ = 0;
};

ShellReader::ShellReader(std::string_view script, Assigning assigning, Limits limits)
    : lexer_(std::make_unique<Lexer>(script)), assigning_(std::move(assigning)), limits_(limits) {}

ShellReader::ShellReader(std::string_view script, Assigning assigning)
    : ShellReader(script, std::move(assigning), Limits{}) {}

ShellReader::~ShellReader() = default;

// list() also stops at a closer that nothing opened, such as a stray "fi"; taking it lets the
// reading go on behind it. Once a limit is exceeded, the commands gathered so far are returned.
std::vector<ShellCommand> ShellReader::read() {
  std::vector<ShellCommand> commands;
  while (!failed_) {
    list(commands);
    if (peek().kind == Token::Kind::End)
      break;
    take();
  }
  return commands;
}

// To be called once reading is done, as the lexer's read_ is not set back. The here-document
// pointers in the commands need the returned deque to stay alive.
std::deque<Heredoc> ShellReader::take_heredocs() {
  return lexer_->take_heredocs();
}

// The reference is into pending_, so a later peek() that adds tokens, or a take(), can invalidate
// it; copy the token where it must last, as redirections() does.
const ShellReader::Token& ShellReader::peek(std::size_t ahead) {
  while (pending_.size() <= ahead) {
    pending_.push_back(lexer_->next());
    ++tokens_;
  }
  return pending_[ahead];
}

ShellReader::Token ShellReader::take() {
  peek();
  const Token token = pending_.front();
  pending_.erase(pending_.begin());
  return token;
}

bool ShellReader::at_word(std::string_view word) {
  return peek().kind == Token::Kind::Word && peek().text == word;
}

bool ShellReader::at_operator(std::string_view op) {
  return peek().kind == Token::Kind::Operator && peek().text == op;
}

bool ShellReader::at_redirection() {
  return peek().kind == Token::Kind::Operator && is_one_of(peek().text, kRedirections);
}

void ShellReader::skip_newlines() {
  while (peek().kind == Token::Kind::Newline)
    take();
}

// Asked only where a command could start, so the "done" in `echo done` is an ordinary argument,
// while the same word in a command's place ends the list.
bool ShellReader::at_closer() {
  const Token& next = peek();
  return next.kind == Token::Kind::End ||
         (next.kind == Token::Kind::Word && is_one_of(next.text, kClosers)) || next.is(")") ||
         next.is(";;");
}

void ShellReader::keep(ShellCommand& command, std::vector<ShellCommand>& into) {
  if (++commands_ > limits_.most_commands)
    failed_ = true;
  into.push_back(std::move(command));
}

// Commands separated by ";", "&", "&&", "||" and newlines, to a closer.
// A newline after "&&" or "||" goes on with the list they join.
void ShellReader::list(std::vector<ShellCommand>& commands) {
  bool conditional = false;
  while (!failed_) {
    while (peek().kind == Token::Kind::Newline || at_operator(";") || at_operator("&") ||
           at_operator("&&") || at_operator("||") || at_operator("|")) {
      const Token separator = take();
      // A newline leaves the flag alone, so `b` is conditional after `a &&` even on the next line,
      // while ";", "&" or "|" clears it.
      if (separator.kind != Token::Kind::Newline)
        conditional = separator.text == "&&" || separator.text == "||";
    }
    if (at_closer())
      return;
    // pipeline() may keep nothing, as for a bare assignment; without the size check the flag would
    // land on an earlier command, or back() would be called on an empty vector.
    const std::size_t before = commands.size();
    pipeline(commands);
    if (commands.size() > before)
      commands.back().conditional = conditional;
    conditional = false;
  }
}

void ShellReader::pipeline(std::vector<ShellCommand>& commands) {
  ++pipelines_;
  if (at_word("!"))
    take();
  // command() adds one entry per call unless the depth limit is exceeded, with an empty one for a
  // simple command that has nothing to keep. A single command is kept as itself, several as one
  // Pipeline whose body holds them in order, so the empty ones keep their place between the
  // others.
  std::vector<ShellCommand> parts;
  command(parts);
  while (!failed_ && at_operator("|")) {
    take();
    skip_newlines();
    if (at_closer())
      break;
    // Each command of a pipeline is kept, to tell what feeds those after
    // it.
    if (++commands_ > limits_.most_commands)
      failed_ = true;
    command(parts);
  }
  if (parts.size() == 1) {
    if (parts.front().kind != ShellCommand::Kind::Other)
      keep(parts.front(), commands);
    return;
  }
  // all_of() is true of an empty vector too, which is what the depth limit can leave, so no empty
  // Pipeline is kept.
  if (std::all_of(parts.begin(), parts.end(),
                  [](const ShellCommand& part) { return part.kind == ShellCommand::Kind::Other; }))
    return;
  ShellCommand piped{.kind = ShellCommand::Kind::Pipeline, .body = std::move(parts)};
  keep(piped, commands);
}

// One command, simple or compound, into `parts`.
void ShellReader::command(std::vector<ShellCommand>& parts) {
  // Compound commands nest through recursion, from here to list() and back, so this limit bounds
  // the call stack on deeply nested scripts.
  if (++depth_ > limits_.deepest) {
    failed_ = true;
    return;
  }
  ShellCommand compound{.kind = ShellCommand::Kind::Block};
  if (at_word("for")) {
    for_loop(compound);
  } else if (at_word("while") || at_word("until")) {
    take();
    compound.kind = ShellCommand::Kind::While;
    list(compound.condition);
    body_of_loop(compound);
  } else if (at_word("if")) {
    if_command(compound);
  } else if (at_word("case")) {
    case_command(compound);
  } else if (at_word("{") || at_operator("(")) {
    const bool brace = at_word("{");
    compound.subshell = !brace;
    take();
    list(compound.body);
    if (brace ? at_word("}") : at_operator(")"))
      take();
  } else if (peek().kind == Token::Kind::Word && peek(1).is("(") && peek(2).is(")")) {
    compound.kind = ShellCommand::Kind::Function;
    compound.words.push_back(take().text);
    take();
    take();
    skip_newlines();
    command(compound.body);
  } else {
    simple(parts);
    --depth_;
    return;
  }
  redirections(compound);
  parts.push_back(std::move(compound));
  --depth_;
}

// The variable is reported with no value, as it takes a new one on each pass. `for x in a b; do`
// stores the words x, a and b and sets `listed`, which tells an empty list from a loop without
// "in".
void ShellReader::for_loop(ShellCommand& loop) {
  take();
  loop.kind = ShellCommand::Kind::For;
  if (peek().kind != Token::Kind::Word)
    return;
  const Token variable = take();
  loop.words.push_back(variable.text);
  assigning_(variable.text, std::nullopt);
  skip_newlines();
  if (at_word("in")) {
    take();
    loop.listed = true;
    while (peek().kind == Token::Kind::Word)
      loop.words.push_back(take().text);
    words_ += loop.words.size();
  }
  if (at_operator(";"))
    take();
  body_of_loop(loop);
}

void ShellReader::body_of_loop(ShellCommand& loop) {
  skip_newlines();
  if (at_word("do"))
    take();
  list(loop.body);
  if (at_word("done"))
    take();
}

// Conditions and branches go into one body in script order: `if a; then b; else c; fi` gives a, b,
// c, with `branches` set. list() returns at each "then", "elif", "else" and "fi" because they are
// closers.
void ShellReader::if_command(ShellCommand& block) {
  take();
  block.branches = true;
  list(block.body);
  while (!failed_ && (at_word("then") || at_word("elif") || at_word("else"))) {
    take();
    list(block.body);
  }
  if (at_word("fi"))
    take();
}

// The subject and the patterns are dropped, and the commands of all clauses share one body. In
// `case $x in a|b) c ;; esac` the tokens up to the ")" are taken, then list() reads c and stops at
// ";;". A last clause may go without ";;", since "esac" stops list() too.
void ShellReader::case_command(ShellCommand& block) {
  take();
  block.branches = true;
  if (peek().kind == Token::Kind::Word)
    take();
  skip_newlines();
  if (at_word("in"))
    take();
  while (!failed_) {
    skip_newlines();
    if (at_word("esac")) {
      take();
      return;
    }
    // Nothing below takes End, so a script that stops before "esac" would loop here for good.
    if (peek().kind == Token::Kind::End)
      return;
    if (at_operator("("))
      take();
    while (peek().kind == Token::Kind::Word || at_operator("|"))
      take();
    if (at_operator(")"))
      take();
    list(block.body);
    if (at_operator(";;") || at_operator(")"))
      take();
  }
}

// The redirections after a compound command, a descriptor's number joined
// to one ("} 2>/dev/null") among them.
void ShellReader::redirections(ShellCommand& command) {
  while (!failed_) {
    if (at_redirection()) {
      redirection(command);
      continue;
    }
    const Token number = peek();
    // The addresses tell `2>` from `2 >`: the number is a descriptor only when it ends exactly
    // where the operator begins. This works because both tokens view the same script.
    if (number.kind != Token::Kind::Word || !is_digits(number.text) ||
        peek(1).kind != Token::Kind::Operator || !is_one_of(peek(1).text, kRedirections) ||
        number.text.data() + number.text.size() != peek(1).text.data())
      return;
    take();
  }
}

// A redirection to a descriptor ("2>&1", "<&3") names no file.
void ShellReader::redirection(ShellCommand& command) {
  const Token op = take();
  if (peek().kind != Token::Kind::Word)
    return;
  const Token word = take();
  Redirection redirection{.op = op.text, .word = word.text};
  // This has to happen before the line's newline is peeked, as the lexer reads the bodies of the
  // here-documents it knows of while making that token.
  if (op.text == "<<" || op.text == "<<-")
    redirection.heredoc = lexer_->add_heredoc(word.text, op.text == "<<-");
  if (op.text == "<&" || (op.text == ">&" && (is_digits(word.text) || word.text == "-")))
    return;
  if (op.text.starts_with('<'))
    command.input.push_back(redirection);
  else
    command.output.push_back(redirection);
}

// A simple command: its words kept where it names one or gathers
// modules, its assignments told wherever they stand.
void ShellReader::simple(std::vector<ShellCommand>& parts) {
  ShellCommand simple{.kind = ShellCommand::Kind::Simple};
  std::optional<std::string_view> name;
  bool gathered = false;
  while (!failed_) {
    const Token& next = peek();
    if (next.kind == Token::Kind::Operator && is_one_of(next.text, kRedirections)) {
      redirection(simple);
      continue;
    }
    if (next.kind != Token::Kind::Word)
      break;
    const Token word = take();
    // A descriptor's number joined to a redirection: "2>/dev/null".
    if (at_redirection() && word.text.data() + word.text.size() == peek().text.data() &&
        is_digits(word.text))
      continue;
    // assignment() stands first so that it runs on each word, also after the name: `export A=1`
    // reports A, and the name stays "export".
    if (!assignment(word.text) && !name)
      name = word.text;
    gathered = gathered || word.text.starts_with("modules=\"$modules");
    if (++words_ > limits_.most_words)
      failed_ = true;
    simple.words.push_back(word.text);
  }
  if (name == "read" || name == "getopts")
    forget_read(simple.words, *name);
  // bash's `printf -v NAME` sets the variable to what it would print.
  for (std::size_t i = 1; name == "printf" && i + 1 < simple.words.size(); ++i) {
    if (simple.words[i] == "-v" && is_shell_name(simple.words[i + 1]))
      assigning_(simple.words[i + 1], std::nullopt);
  }
  // The assignments have already been reported, so a command with nothing else is replaced by an
  // empty one, and its words no longer count towards the limit. A gathered word keeps the command
  // even without a name.
  if (!gathered && !name) {
    words_ -= simple.words.size();
    parts.push_back({});
    return;
  }
  parts.push_back(std::move(simple));
}

// "NAME=value" tells a value; "NAME+=value" (bash's) one worked out at run
// time; bash's arrays, "NAME=(a b)" and "NAME+=(c)", each of their words.
bool ShellReader::assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return false;
  const std::string_view name = word.substr(0, equals);
  const std::string_view value = word.substr(equals + 1);
  const std::string_view array = name.ends_with('+') ? name.substr(0, name.size() - 1) : name;
  // Arrays come before the "+=" case, which would report `A+=(x y)` as one unknown value. Here A
  // is reported twice, with x and with y, and `A=()` reports nothing. The two tests on `value`
  // ensure at least two characters, so size() - 2 cannot wrap.
  if (value.starts_with('(') && value.ends_with(')') && is_shell_name(array)) {
    for (const std::string_view element : shell_fields(value.substr(1, value.size() - 2)))
      assigning_(array, element);
    return true;
  }
  if (name.ends_with('+') && is_shell_name(name.substr(0, name.size() - 1))) {
    assigning_(name.substr(0, name.size() - 1), std::nullopt);
    return true;
  }
  if (!is_shell_name(name))
    return false;
  assigning_(name, word.substr(equals + 1));
  return true;
}

// The variables `read` and `getopts` set are worked out at run time
// outside the loops that read them; getopts's first word is its options.
void ShellReader::forget_read(const std::vector<std::string_view>& words, std::string_view name) {
  const auto command = std::find(words.begin(), words.end(), name);
  // `getopts ab opt` skips "ab", which would pass for a name, and reports opt. The bounds check
  // keeps a getopts without arguments from stepping past the end. Options such as "-r" fail
  // is_shell_name() and are passed over.
  const auto first = command + (name == "getopts" && command + 1 < words.end() ? 2 : 1);
  for (auto word = first; word < words.end(); ++word) {
    if (is_shell_name(*word))
      assigning_(*word, std::nullopt);
  }
}

namespace {

class Parts {
 public:
  void text(std::string_view text, bool quoted) {
    if (parts_.empty() || parts_.back().kind != WordPart::Kind::Text)
      parts_.push_back({WordPart::Kind::Text, {}, quoted});
    parts_.back().text += text;
    // Joined text counts as quoted only when each piece was: `a"b"` ends as one part, "ab", not
    // quoted.
    parts_.back().quoted = parts_.back().quoted && quoted;
  }
  void add(WordPart::Kind kind, std::string text, bool quoted,
           std::optional<std::string> otherwise = std::nullopt, std::string trim = {}) {
    if (kind == WordPart::Kind::Unknown && !parts_.empty() &&
        parts_.back().kind == WordPart::Kind::Unknown)
      return;
    parts_.push_back({kind, std::move(text), quoted, std::move(otherwise), std::move(trim)});
  }
  std::vector<WordPart> take() { return std::move(parts_); }

 private:
  std::vector<WordPart> parts_;
};

// A parameter in "${...}": a variable or a positional parameter, alone or
// with what stands in for its value where it is unset (and with ":" also
// where it is empty): "-" and "=" a default word, "?" an error, "+" a word
// where it is set; "%", "%%", "#" and "##" a pattern taken off its value;
// none for what the shell works out otherwise ("${#x}", bash's "${x:1}").
void braced(std::string_view inside, bool quoted, Parts& parts) {
  std::size_t end = 0;
  if (!inside.empty() && is_name_start(inside.front())) {
    while (end < inside.size() && is_name_character(inside[end]))
      ++end;
  } else if (!inside.empty() && (inside.front() == '@' || inside.front() == '*')) {
    end = 1;
  } else {
    end = std::min(inside.find_first_not_of("0123456789"), inside.size());
  }
  const std::string name(inside.substr(0, end));
  const WordPart::Kind kind =
      is_shell_name(name) ? WordPart::Kind::Variable : WordPart::Kind::Positional;
  std::string_view rest = inside.substr(end);
  // An element of bash's array, or all of them: any of its values.
  if (kind == WordPart::Kind::Variable && rest.starts_with('[') && rest.ends_with(']')) {
    parts.add(kind, name, quoted);
    return;
  }
  // In `${x%%.*}` the "%" is doubled, so op is 2: the pattern ".*" is passed as `otherwise` and
  // "%%" as `trim`. Requiring end > 0 keeps out `${#x}`, where the "#" comes first.
  if (end > 0 && (rest.starts_with('%') || rest.starts_with('#'))) {
    const std::size_t op = rest.size() > 1 && rest[1] == rest[0] ? 2 : 1;
    parts.add(kind, name, quoted, std::string(rest.substr(op)), std::string(rest.substr(0, op)));
    return;
  }
  // Dropping the ":" makes `${x:-a}` and `${x-a}` the same, Variable x with "a" to stand in.
  // `${x:1}` leaves "1" in the operator's place and ends as Unknown.
  if (rest.starts_with(':'))
    rest.remove_prefix(1);
  if (end == 0 || (rest.empty() && end < inside.size())) {
    parts.add(WordPart::Kind::Unknown, {}, quoted);
    return;
  }
  const char op = rest.empty() ? '\0' : rest.front();
  const std::string word(rest.substr(std::min<std::size_t>(1, rest.size())));
  if (op == '\0' || op == '?')
    parts.add(kind, name, quoted);
  else if (op == '-' || op == '=')
    parts.add(kind, name, quoted, word);
  else if (op == '+')
    parts.add(WordPart::Kind::Alternative, name, quoted, word);
  else
    parts.add(WordPart::Kind::Unknown, {}, quoted);
}

// A "$" expansion at `at`: what it is, and where it ends.
std::size_t dollar_part(std::string_view word, std::size_t at, bool quoted, Parts& parts) {
  const char next = word[at + 1];
  if (next == '(') {
    const std::size_t end = shell_token_end(word, at);
    const bool closed = word[end - 1] == ')';
    // `$((` opens arithmetic, not a command. For `$(ls)` at 0, end is 5, and the 5 - 0 - 3 = 2
    // characters from 2 on are "ls".
    if (word.substr(at + 2, 1) == "(" || !closed)
      parts.add(WordPart::Kind::Unknown, {}, quoted);
    else
      parts.add(WordPart::Kind::Output, std::string(word.substr(at + 2, end - at - 3)), quoted);
    return end;
  }
  if (next == '{') {
    const std::size_t end = shell_token_end(word, at);
    const bool closed = word[end - 1] == '}' && end > at + 2;
    if (closed)
      braced(word.substr(at + 2, end - at - 3), quoted, parts);
    else
      parts.add(WordPart::Kind::Unknown, {}, quoted);
    return end;
  }
  if (is_name_start(next)) {
    std::size_t end = at + 1;
    while (end < word.size() && is_name_character(word[end]))
      ++end;
    parts.add(WordPart::Kind::Variable, std::string(word.substr(at + 1, end - at - 1)), quoted);
    return end;
  }
  // One digit is taken without braces: `$10` is the parameter 1 followed by the text "0".
  if ((next >= '0' && next <= '9') || next == '@' || next == '*') {
    parts.add(WordPart::Kind::Positional, std::string(1, next), quoted);
    return at + 2;
  }
  if (std::string_view("#?$!-").find(next) != std::string_view::npos) {
    parts.add(WordPart::Kind::Unknown, {}, quoted);
    return at + 2;
  }
  // A "$" that starts no expansion is itself text; the character after it is left for the caller.
  parts.text("$", quoted);
  return at + 1;
}

// The script of a `...` substitution: a backslash there quotes "\", "`" and
// "$" alone.
std::string backquoted(std::string_view inside) {
  std::string script;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '\\' && i + 1 < inside.size() &&
        std::string_view("\\`$").find(inside[i + 1]) != std::string_view::npos)
      ++i;
    script += inside[i];
  }
  return script;
}

}  // namespace

std::vector<WordPart> word_parts(std::string_view word, bool heredoc_line) {
  Parts parts;
  // A here-document's line is read as if inside double quotes from the start, so single quotes in
  // it stay literal.
  bool quoted = heredoc_line;
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (c == '\'' && !quoted) {
      // Without a closing quote the rest of the word is taken, and i then lies past the end, which
      // ends the loop.
      const std::size_t close = std::min(word.find('\'', i + 1), word.size());
      parts.text(word.substr(i + 1, close - i - 1), true);
      i = close + 1;
    } else if (c == '"' && !heredoc_line) {
      quoted = !quoted;
      ++i;
    } else if (c == '\\' && i + 1 < word.size()) {
      // Within double quotes a backslash quotes only what is special there,
      // in a here-document's line the same but for a double quote.
      const char next = word[i + 1];
      const std::string_view special = heredoc_line ? "$`\\\n" : "$`\"\\\n";
      // `"a\b"` keeps its backslash and `a\b` loses it. A backslash before a newline vanishes
      // together with the newline in both cases.
      if (quoted && special.find(next) == std::string_view::npos)
        parts.text("\\", quoted);
      if (next != '\n')
        parts.text(word.substr(i + 1, 1), quoted);
      i += 2;
    } else if (c == '`') {
      const std::size_t end = shell_token_end(word, i);
      // The length test keeps a lone backquote at the word's end from counting as its own closing
      // one.
      if (end > i + 1 && word[end - 1] == '`')
        parts.add(WordPart::Kind::Output, backquoted(word.substr(i + 1, end - i - 2)), quoted);
      else
        parts.add(WordPart::Kind::Unknown, {}, quoted);
      i = end;
    } else if (c == '$' && i + 1 < word.size()) {
      i = dollar_part(word, i, quoted, parts);
    } else {
      parts.text(word.substr(i, 1), quoted);
      ++i;
    }
  }
  return parts.take();
}

// Gives the word's text without its quotes, or nullopt when some part is an expansion: `a"b"`
// gives "ab", `a$b` nullopt. The word `""` has no parts at all and gives an empty string.
std::optional<std::string> plain_text(std::string_view word) {
  std::vector<WordPart> parts = word_parts(word);
  if (parts.empty())
    return std::string();
  if (parts.size() != 1 || parts.front().kind != WordPart::Kind::Text)
    return std::nullopt;
  return std::move(parts.front().text);
}

}  // namespace tevra_installer
