#include "core/archive/module_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::string_view kCopyFolder = "copy_modules_dir";
constexpr std::array<std::string_view, 2> kAddModules = {"manual_add_modules", "force_load"};
constexpr std::string_view kAddFirmware = "add_firmware";
constexpr std::string_view kCopyFile = "copy_file";
constexpr std::string_view kCopyExec = "copy_exec";
// auto_add_modules gathers the modules it names so: modules="$modules a b".
constexpr std::string_view kGathered = "modules=\"$modules";
// How a hook names the kernel's modules folder: mkinitramfs exports
// MODULESDIR, and /lib/modules/$version is the same.
constexpr std::string_view kModulesVariable = "MODULESDIR";
constexpr std::string_view kModulesFolder = "/lib/modules/";
// In a form of a word, what the shell works out at run time: a byte no path
// of a system holds.
constexpr char kUnknown = '\x01';
constexpr std::string_view kPatternCharacters = "*?[";
// The commands whose words a reading keeps: those that add to the initramfs,
// `read`, and those whose output a hook may read words from.
constexpr std::array<std::string_view, 18> kKeptCommands = {
    kCopyFolder, kAddModules[0], kAddModules[1], kAddFirmware, kCopyFile, kCopyExec,
    "read",      "command",      "which",        "find",       "ls",      "cat",
    "grep",      "sort",         "uniq",         "head",       "tail",    "tac"};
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

bool is_name(std::string_view word) {
  return !word.empty() && is_name_start(word.front()) &&
         std::all_of(word.begin(), word.end(), is_name_character);
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The end of the token that starts at `at`, as the shell reads it: a quoted
// text, a $(...), ${...} or `...` with all that nests in it, an escaped byte,
// or one byte. A token the text ends before it is closed ends with the text.
std::size_t token_end(std::string_view line, std::size_t at) {
  // What each construct still open waits for, the innermost last.
  std::string closers;
  std::size_t i = at;
  do {
    if (i >= line.size())
      return line.size();
    const char c = line[i];
    const char waiting = closers.empty() ? '\0' : closers.back();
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
      if (c == '(' && waiting == ')')
        closers.push_back(')');
      ++i;
    }
  } while (!closers.empty());
  return std::min(i, line.size());
}

// Where the line's comment begins: a "#" that starts a word outside quotes.
std::size_t comment_at(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); i = token_end(line, i)) {
    if (line[i] == '#' && (i == 0 || is_blank(line[i - 1])))
      return i;
  }
  return std::string_view::npos;
}

// The script's lines with their continuations joined, without comments.
std::vector<std::string> logical_lines(std::string_view script) {
  std::vector<std::string> lines;
  std::string line;
  while (!script.empty()) {
    const std::size_t end = std::min(script.find('\n'), script.size());
    std::string_view part = script.substr(0, end);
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

// The fields of a text split at blanks and newlines, its line continuations
// taken out.
std::vector<std::string_view> fields_of(std::string_view text) {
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
      i = token_end(text, i);
    fields.emplace_back(text.substr(start, std::min(i, text.size()) - start));
  }
  return fields;
}

bool has_pattern(std::string_view word) {
  return word.find_first_of(kPatternCharacters) != std::string_view::npos;
}

bool is_plain(std::string_view form) {
  return form.find(kUnknown) == std::string_view::npos;
}

// modprobe's name of a module: "sd-mod.ko" is "sd_mod".
std::string modprobe_name(std::string name) {
  name = name.substr(0, name.find(".ko"));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A token of the shell's: a word (with its quotes), an operator, the end of
// a line, or the end of the text.
struct Token {
  enum class Kind { Word, Operator, Newline, End };
  Kind kind = Kind::End;
  std::string_view text;
  bool is(std::string_view word) const { return kind != Kind::End && text == word; }
};

// The text of a here-document, and whether the shell expands it (its
// delimiter unquoted).
struct Heredoc {
  std::string_view body;
  bool expanded = true;
  std::string delimiter;
  bool strip_tabs = false;
};

// A script's tokens as the shell reads them: blanks, line continuations and
// comments between them passed over, and the bodies of here-documents, which
// begin at the line after the one that names them, taken out.
class Lexer {
 public:
  explicit Lexer(std::string_view script) : script_(script) {}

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
    for (const std::string_view op : kOperators) {
      if (script_.substr(at_).starts_with(op)) {
        at_ += op.size();
        return {Token::Kind::Operator, script_.substr(at_ - op.size(), op.size())};
      }
    }
    const std::size_t start = at_;
    while (at_ < script_.size() && !ends_word(script_[at_]))
      at_ = token_end(script_, at_);
    at_ = std::min(at_, script_.size());
    return {Token::Kind::Word, script_.substr(start, at_ - start)};
  }

  // A here-document to be read after the current line: its index.
  std::size_t add_heredoc(std::string_view delimiter, bool strip_tabs) {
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
    return heredocs_.size() - 1;
  }
  const std::vector<Heredoc>& heredocs() const { return heredocs_; }

 private:
  static bool ends_word(char c) {
    return is_blank(c) || c == '\n' ||
           std::string_view(";&|()<>").find(c) != std::string_view::npos;
  }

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

  void read_heredocs() {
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
      heredoc.body = script_.substr(start, line - start);
      at_ = std::min(script_.find('\n', line), script_.size());
      at_ = std::min(at_ + 1, script_.size());
    }
  }

  std::string_view script_;
  std::size_t at_ = 0;
  std::vector<Heredoc> heredocs_;
  std::size_t read_ = 0;
};

// A redirection of a command's input: "<", "<<", "<<-", "<<<" or "<>" with
// its word, or a here-document's index.
struct Input {
  std::string_view op;
  std::string_view word;
  std::size_t heredoc = std::string_view::npos;
};

// A command of a script, as far as a reading needs it: a simple command whose
// words are kept (Simple) or not (Other), a pipeline, a `for` loop (its
// variable and words), a `while` or `until` loop (its condition) and any
// other compound command (Block), with the commands they run and the
// redirections of their input.
struct Command {
  enum class Kind { Simple, Other, Pipeline, For, While, Block };
  Kind kind = Kind::Other;
  std::vector<std::string_view> words;
  std::vector<Input> input;
  std::vector<Command> body;
  std::vector<Command> condition;
  bool listed = false;  // a `for` loop with "in"
};

// What a parser tells of the assignments it meets: a value, or none for a
// variable that `for`, `read` or `getopts` sets.
using Assigning = std::function<void(std::string_view name, std::optional<std::string_view> value)>;

// A script parsed as the shell parses it, into the commands a reading needs:
// each `for`, `while`, `until`, `if`, `case`, brace group, subshell and
// function body, and each pipeline and simple command that copies, adds or
// reads words. Compound commands nested deeper than ModuleScripts::kDeepest,
// more than kMostCommands commands kept or more than kMostWork words kept
// make it fail. Closing words where none is awaited are passed over.
class Parser {
 public:
  Parser(std::string_view script, Assigning assigning)
      : lexer_(script), assigning_(std::move(assigning)) {}

  std::vector<Command> parse() {
    std::vector<Command> commands;
    while (!failed_) {
      list(commands);
      if (peek().kind == Token::Kind::End)
        break;
      take();
    }
    return commands;
  }
  bool failed() const { return failed_; }
  std::size_t tokens() const { return tokens_; }
  std::size_t pipelines() const { return pipelines_; }
  const std::vector<Heredoc>& heredocs() const { return lexer_.heredocs(); }

 private:
  const Token& peek(std::size_t ahead = 0) {
    while (pending_.size() <= ahead) {
      pending_.push_back(lexer_.next());
      ++tokens_;
    }
    return pending_[ahead];
  }
  Token take() {
    peek();
    const Token token = pending_.front();
    pending_.erase(pending_.begin());
    return token;
  }
  bool at_word(std::string_view word) {
    return peek().kind == Token::Kind::Word && peek().text == word;
  }
  bool at_operator(std::string_view op) {
    return peek().kind == Token::Kind::Operator && peek().text == op;
  }
  void skip_newlines() {
    while (peek().kind == Token::Kind::Newline)
      take();
  }
  bool at_closer() {
    const Token& next = peek();
    return next.kind == Token::Kind::End ||
           (next.kind == Token::Kind::Word && is_one_of(next.text, kClosers)) || next.is(")") ||
           next.is(";;");
  }
  void keep(Command& command, std::vector<Command>& into) {
    if (++commands_ > ModuleScripts::kMostCommands)
      failed_ = true;
    into.push_back(std::move(command));
  }

  // Commands separated by ";", "&", "&&", "||" and newlines, to a closer.
  void list(std::vector<Command>& commands) {
    while (!failed_) {
      while (peek().kind == Token::Kind::Newline || at_operator(";") || at_operator("&") ||
             at_operator("&&") || at_operator("||") || at_operator("|"))
        take();
      if (at_closer())
        return;
      pipeline(commands);
    }
  }

  void pipeline(std::vector<Command>& commands) {
    ++pipelines_;
    if (at_word("!"))
      take();
    std::vector<Command> parts;
    command(parts);
    while (!failed_ && at_operator("|")) {
      take();
      skip_newlines();
      if (at_closer())
        break;
      // Each command of a pipeline is kept, to tell what feeds those after
      // it.
      if (++commands_ > ModuleScripts::kMostCommands)
        failed_ = true;
      command(parts);
    }
    if (parts.size() == 1) {
      if (parts.front().kind != Command::Kind::Other)
        keep(parts.front(), commands);
      return;
    }
    if (std::all_of(parts.begin(), parts.end(),
                    [](const Command& part) { return part.kind == Command::Kind::Other; }))
      return;
    Command piped{.kind = Command::Kind::Pipeline, .body = std::move(parts)};
    keep(piped, commands);
  }

  // One command, simple or compound, into `parts`.
  void command(std::vector<Command>& parts) {
    if (++depth_ > ModuleScripts::kDeepest) {
      failed_ = true;
      return;
    }
    Command compound{.kind = Command::Kind::Block};
    if (at_word("for")) {
      for_loop(compound);
    } else if (at_word("while") || at_word("until")) {
      take();
      compound.kind = Command::Kind::While;
      list(compound.condition);
      body_of_loop(compound);
    } else if (at_word("if")) {
      if_command(compound);
    } else if (at_word("case")) {
      case_command(compound);
    } else if (at_word("{") || at_operator("(")) {
      const bool brace = at_word("{");
      take();
      list(compound.body);
      if (brace ? at_word("}") : at_operator(")"))
        take();
    } else if (peek().kind == Token::Kind::Word && peek(1).is("(") && peek(2).is(")")) {
      // A function: its body is read where it is defined.
      take();
      take();
      take();
      skip_newlines();
      --depth_;
      command(parts);
      return;
    } else {
      simple(parts);
      --depth_;
      return;
    }
    redirections(compound.input);
    parts.push_back(std::move(compound));
    --depth_;
  }

  void for_loop(Command& loop) {
    take();
    loop.kind = Command::Kind::For;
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

  void body_of_loop(Command& loop) {
    skip_newlines();
    if (at_word("do"))
      take();
    list(loop.body);
    if (at_word("done"))
      take();
  }

  void if_command(Command& block) {
    take();
    list(block.body);
    while (!failed_ && (at_word("then") || at_word("elif") || at_word("else"))) {
      take();
      list(block.body);
    }
    if (at_word("fi"))
      take();
  }

  void case_command(Command& block) {
    take();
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

  // The redirections after a compound command; its input's kept.
  void redirections(std::vector<Input>& input) {
    while (peek().kind == Token::Kind::Operator && is_one_of(peek().text, kRedirections))
      redirection(input);
  }

  void redirection(std::vector<Input>& input) {
    const Token op = take();
    if (peek().kind != Token::Kind::Word)
      return;
    const Token word = take();
    Input in{.op = op.text, .word = word.text};
    if (op.text == "<<" || op.text == "<<-")
      in.heredoc = lexer_.add_heredoc(word.text, op.text == "<<-");
    if (op.text.starts_with('<') && op.text != "<&")
      input.push_back(in);
  }

  // A simple command: its words kept where it is one a reading needs, its
  // assignments told wherever they stand.
  void simple(std::vector<Command>& parts) {
    Command simple{.kind = Command::Kind::Simple};
    std::optional<std::string_view> name;
    bool gathered = false;
    while (!failed_) {
      const Token& next = peek();
      if (next.kind == Token::Kind::Operator && is_one_of(next.text, kRedirections)) {
        redirection(simple.input);
        continue;
      }
      if (next.kind != Token::Kind::Word)
        break;
      const Token word = take();
      // A descriptor's number joined to a redirection: "2>/dev/null".
      if (peek().kind == Token::Kind::Operator && is_one_of(peek().text, kRedirections) &&
          word.text.data() + word.text.size() == peek().text.data() &&
          word.text.find_first_not_of("0123456789") == std::string_view::npos)
        continue;
      if (!assignment(word.text) && !name)
        name = word.text;
      gathered = gathered || word.text.starts_with(kGathered);
      if (++words_ > ModuleScripts::kMostWork)
        failed_ = true;
      simple.words.push_back(word.text);
    }
    if (name == "read" || name == "getopts")
      forget_read(simple.words, *name);
    if (!gathered && (!name || !is_one_of(*name, kKeptCommands))) {
      words_ -= simple.words.size();
      parts.push_back({});
      return;
    }
    parts.push_back(std::move(simple));
  }

  // "NAME=value" tells a value; "NAME+=value" (bash's) one worked out at run
  // time.
  bool assignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
      return false;
    const std::string_view name = word.substr(0, equals);
    if (name.ends_with('+') && is_name(name.substr(0, name.size() - 1))) {
      assigning_(name.substr(0, name.size() - 1), std::nullopt);
      return true;
    }
    if (!is_name(name))
      return false;
    assigning_(name, word.substr(equals + 1));
    return true;
  }

  // The variables `read` and `getopts` set are worked out at run time
  // outside the loops that read them.
  void forget_read(const std::vector<std::string_view>& words, std::string_view name) {
    const auto command = std::find(words.begin(), words.end(), name);
    for (auto word = command + 1; word < words.end(); ++word) {
      if (is_name(*word))
        assigning_(*word, std::nullopt);
    }
  }

  Lexer lexer_;
  Assigning assigning_;
  std::vector<Token> pending_;
  std::size_t depth_ = 0;
  std::size_t commands_ = 0;
  std::size_t words_ = 0;
  std::size_t tokens_ = 0;
  std::size_t pipelines_ = 0;
  bool failed_ = false;
};

// A part of a word: plain text, a variable's value, a command's output, or
// what the shell works out otherwise ($1, ${x#y}, $((...))).
struct Part {
  enum class Kind { Text, Variable, Output, Unknown };
  Kind kind;
  std::string text;
};

class Parts {
 public:
  void text(std::string_view text) {
    if (parts_.empty() || parts_.back().kind != Part::Kind::Text)
      parts_.push_back({Part::Kind::Text, {}});
    parts_.back().text += text;
  }
  void variable(std::string_view name) {
    parts_.push_back({Part::Kind::Variable, std::string(name)});
  }
  void output(std::string script) { parts_.push_back({Part::Kind::Output, std::move(script)}); }
  void unknown() {
    if (parts_.empty() || parts_.back().kind != Part::Kind::Unknown)
      parts_.push_back({Part::Kind::Unknown, {}});
  }
  std::vector<Part> take() { return std::move(parts_); }

 private:
  std::vector<Part> parts_;
};

// A "$" expansion at `at`: what it is, and where it ends.
std::size_t dollar_part(std::string_view word, std::size_t at, Parts& parts) {
  const char next = word[at + 1];
  if (next == '(') {
    const std::size_t end = token_end(word, at);
    const bool closed = word[end - 1] == ')';
    if (word.substr(at + 2, 1) == "(" || !closed)
      parts.unknown();
    else
      parts.output(std::string(word.substr(at + 2, end - at - 3)));
    return end;
  }
  if (next == '{') {
    const std::size_t end = token_end(word, at);
    const bool closed = word[end - 1] == '}' && end > at + 2;
    const std::string_view inside = word.substr(at + 2, end - at - 2 - (closed ? 1 : 0));
    if (closed && is_name(inside))
      parts.variable(inside);
    else
      parts.unknown();
    return end;
  }
  if (is_name_start(next)) {
    std::size_t end = at + 1;
    while (end < word.size() && is_name_character(word[end]))
      ++end;
    parts.variable(word.substr(at + 1, end - at - 1));
    return end;
  }
  if ((next >= '0' && next <= '9') ||
      std::string_view("@*#?$!-").find(next) != std::string_view::npos) {
    parts.unknown();
    return at + 2;
  }
  parts.text("$");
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

// The parts of a word, its quotes and line continuations taken off.
std::vector<Part> parts_of(std::string_view word) {
  Parts parts;
  bool quoted = false;
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (c == '\'' && !quoted) {
      const std::size_t close = std::min(word.find('\'', i + 1), word.size());
      parts.text(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      quoted = !quoted;
      ++i;
    } else if (c == '\\' && i + 1 < word.size()) {
      if (word[i + 1] != '\n')
        parts.text(word.substr(i + 1, 1));
      i += 2;
    } else if (c == '`') {
      const std::size_t end = token_end(word, i);
      if (end > i + 1 && word[end - 1] == '`')
        parts.output(backquoted(word.substr(i + 1, end - i - 2)));
      else
        parts.unknown();
      i = end;
    } else if (c == '$' && i + 1 < word.size()) {
      i = dollar_part(word, i, parts);
    } else {
      parts.text(word.substr(i, 1));
      ++i;
    }
  }
  return parts.take();
}

// The text of a word all of whose parts are plain; none otherwise.
std::optional<std::string> plain_text(std::string_view word) {
  std::vector<Part> parts = parts_of(word);
  if (parts.empty())
    return std::string();
  if (parts.size() != 1 || parts.front().kind != Part::Kind::Text)
    return std::nullopt;
  return std::move(parts.front().text);
}

// The form followed by another, two unknown parts meeting as one.
std::string joined(const std::string& form, std::string_view more) {
  if (!form.empty() && form.back() == kUnknown && more.starts_with(kUnknown))
    more.remove_prefix(1);
  return form + std::string(more);
}

std::size_t bytes_of(const std::vector<std::string>& forms) {
  std::size_t bytes = 0;
  for (const std::string& form : forms)
    bytes += form.size();
  return bytes;
}

void sort_unique(std::vector<std::string>& forms) {
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
}

// A shell pattern that matches each name the form may be: what is worked out
// at run time matches anything.
std::string as_pattern(std::string_view form) {
  std::string pattern;
  for (const char c : form) {
    if (c == kUnknown) {
      if (!pattern.ends_with('*'))
        pattern += '*';
      continue;
    }
    if (std::string_view("*?[\\").find(c) != std::string_view::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The lines of a text, as `read` and the commands that print lines take them.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A word's words after its assignments: the command's name as plain text
// and its arguments; none where it names no command or a name the shell
// works out.
struct Call {
  std::string name;
  std::vector<std::string_view> arguments;
  std::vector<std::string_view> assignments;
};

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return false;
  std::string_view name = word.substr(0, equals);
  if (name.ends_with('+'))
    name.remove_suffix(1);
  return is_name(name);
}

std::optional<Call> call_of(const Command& command) {
  if (command.kind != Command::Kind::Simple)
    return std::nullopt;
  const auto& words = command.words;
  const auto name = std::find_if_not(words.begin(), words.end(), is_assignment);
  if (name == words.end())
    return std::nullopt;
  auto text = plain_text(*name);
  if (!text)
    return std::nullopt;
  return Call{std::move(*text), {name + 1, words.end()}, {words.begin(), name}};
}

// The options of a filter that prints some of the lines it reads, as
// sort, uniq, head, tail and grep take them, none of them naming a file:
// whether they keep it one.
bool passes_lines(const Call& call) {
  const std::string& name = call.name;
  if (name == "cat" || name == "tac")
    return call.arguments.empty();
  if (name != "sort" && name != "uniq" && name != "head" && name != "tail" && name != "grep")
    return false;
  bool pattern = name != "grep";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto option = plain_text(call.arguments[i]);
    if (!option)
      return false;
    if (!option->starts_with('-') || *option == "-") {
      // grep's pattern, then the files it reads in place of its input.
      if (pattern)
        return false;
      pattern = true;
      continue;
    }
    const bool numbers = name == "head" || name == "tail";
    if ((numbers && (*option == "-n" || *option == "--lines")) ||
        (name == "grep" && *option == "-e")) {
      pattern = pattern || name == "grep";
      ++i;
      continue;
    }
    if (option->starts_with("--")) {
      if (*option == "--count" || option->starts_with("--output") ||
          option->starts_with("--bytes") || option->starts_with("--files0-from") ||
          option->starts_with("--only"))
        return false;
      continue;
    }
    // Short options: those that print other than whole lines, or name a file,
    // aside.
    const std::string_view allowed = name == "grep"   ? "vEFGixwsh"
                                     : name == "sort" ? "bdfgiMhnRrVsuz"
                                     : name == "uniq" ? "diuz"
                                                      : "n0123456789qvz";
    if (option->find_first_not_of(allowed, 1) != std::string::npos)
      return false;
  }
  return pattern;
}

// What a copied word tells of the file; none where nothing of it is plain.
// A relative path's folder depends on where mkinitramfs runs the hook: only
// its end is told.
std::optional<CopiedFile> copied_file(const std::string& form, bool program) {
  const std::size_t first = form.find(kUnknown);
  if (first == std::string::npos) {
    if (form.starts_with('/'))
      return CopiedFile{.path = form, .program = program};
    if (has_pattern(form))
      return std::nullopt;
    return CopiedFile{.whole = false, .ending = "/" + form, .program = program};
  }
  std::string_view start = std::string_view(form).substr(0, first);
  start = start.substr(0, std::min(start.find_first_of(kPatternCharacters), start.size()));
  const std::size_t folder_end = start.rfind('/');
  std::string folder(folder_end == std::string_view::npos ? std::string_view()
                                                          : start.substr(0, folder_end));
  if (!start.starts_with('/'))
    folder.clear();
  const std::string_view end = std::string_view(form).substr(form.rfind(kUnknown) + 1);
  std::string ending;
  if (const std::size_t slash = end.find('/'); slash != std::string_view::npos && !has_pattern(end))
    ending = end.substr(slash);
  if (folder.empty() && ending.empty())
    return std::nullopt;
  return CopiedFile{
      .path = std::move(folder), .whole = false, .ending = ending, .program = program};
}

// The folders of the kernel's modules a hook names, below "$MODULESDIR" or
// "/lib/modules/$version": "kernel/crypto", "kernel/arch/*/crypto"; up to
// the last "/" before a word the shell works out; empty for the whole
// folder or anything in it but kernel/.
std::vector<std::string> named_folders(const std::vector<std::string>& lines) {
  std::vector<std::string> folders;
  const auto folder_at = [&](std::string_view line, std::size_t at) {
    std::string_view folder = line.substr(at);
    folder = folder.substr(0, std::min(folder.find_first_of(" \t\"';)}|&<>`"), folder.size()));
    if (const std::size_t shell = folder.find('$'); shell != std::string_view::npos)
      folder = folder.substr(0, std::min(folder.rfind('/', shell), shell));
    while (folder.starts_with('/'))
      folder.remove_prefix(1);
    while (folder.ends_with('/'))
      folder.remove_suffix(1);
    // Only below kernel/ a folder holds modules and nothing else
    // ("modules.builtin" is a list of them).
    if (folder != "kernel" && !folder.starts_with("kernel/"))
      folder = {};
    folders.emplace_back(folder);
  };
  for (const std::string_view line : lines) {
    for (std::size_t at = line.find(kModulesVariable); at != std::string_view::npos;
         at = line.find(kModulesVariable, at + 1)) {
      // "${d#"$MODULESDIR/"}" takes the folder off a path: it names none.
      const std::string_view before = line.substr(0, at);
      if (before.ends_with("#$") || before.ends_with("#\"$") || before.ends_with("#${") ||
          before.ends_with("#\"${"))
        continue;
      std::size_t after = at + kModulesVariable.size();
      while (after < line.size() && (line[after] == '}' || line[after] == '"'))
        ++after;
      if (after == line.size() || line[after] != '/')
        folders.emplace_back();
      else
        folder_at(line, after);
    }
    for (std::size_t at = line.find(kModulesFolder); at != std::string_view::npos;
         at = line.find(kModulesFolder, at + 1)) {
      const std::size_t version = line.find('/', at + kModulesFolder.size());
      if (version == std::string_view::npos)
        folders.emplace_back();
      else
        folder_at(line, version);
    }
  }
  return folders;
}

}  // namespace

// Where a reading stands: the loops it is in, innermost last, each with the
// forms of the words its variables take (none for a loop that sets none);
// whether a hook gave a word that could not be read where a module or a
// folder of them is taken; and, in a hook, the values it assigns each
// variable. A form is a word with kUnknown where the shell works a part out at
// run time.
class ModuleScripts::Reading {
 public:
  struct Loop {
    std::vector<std::pair<std::string, std::vector<std::string>>> variables;
  };

  Reading(bool hook, const FileText& file_text) : hook_(hook), file_text_(file_text) {}

  // The script's commands, its assignments noted; none where it cannot be
  // parsed in the bounds.
  std::optional<std::vector<Command>> parse(std::string_view script) {
    Parser parser(script, [this](std::string_view name, std::optional<std::string_view> value) {
      assign(name, value);
    });
    std::vector<Command> commands = parser.parse();
    work_ += parser.tokens() + script.size() / kBytesOfWord;
    if (parser.failed())
      return std::nullopt;
    heredocs_ = parser.heredocs();
    return commands;
  }

  bool hook() const { return hook_; }
  bool exhausted() const { return work_ > kMostWork; }
  std::size_t work() const { return work_; }

  // The forms a word stands for: each variable's values and each command's
  // output put in, at most kMostWords of them; past that its variables are
  // worked out at run time.
  std::vector<std::string> forms(std::string_view word) { return forms(word, true); }

  // What a `for` loop's variable takes: its words split into fields, as the
  // shell splits a variable's value; a pattern stays as it is, for what it
  // matches.
  Loop for_loop(const Command& loop) {
    if (!hook_ || loop.words.empty() || !is_name(loop.words.front()))
      return {};
    std::vector<std::string_view> words(loop.words.begin() + 1, loop.words.end());
    if (!loop.listed)
      words = {"\"$@\""};
    std::vector<std::string> fields;
    for (const std::string_view word : words) {
      for (const std::string& form : forms(word)) {
        std::size_t at = 0;
        while (at < form.size()) {
          const std::size_t end = std::min(form.find_first_of(" \t\n", at), form.size());
          if (end > at)
            fields.push_back(form.substr(at, end - at));
          at = end + 1;
        }
      }
    }
    sort_unique(fields);
    if (fields.size() > kMostWords)
      fields = unknown_;
    return {{{std::string(loop.words.front()), std::move(fields)}}};
  }

  // What the variables a `while` or `until` loop's `read` sets take: the
  // fields of the lines it reads, from its own input, the loop's or what the
  // commands before the loop in a pipeline print.
  Loop read_loop(const Command& loop, const std::vector<const Command*>& upstream) {
    Loop read;
    if (!hook_)
      return read;
    for (const Command& command : loop.condition) {
      const auto call = call_of(command);
      if (!call || call->name != "read")
        continue;
      const std::vector<std::string> lines = !command.input.empty() ? input_lines(command.input)
                                             : !loop.input.empty()  ? input_lines(loop.input)
                                             : !upstream.empty()    ? printed(upstream)
                                                                    : unknown_;
      read_fields(*call, lines, read);
    }
    return read;
  }

  // Each command in the order the script gives them, with the words its
  // loops' variables take; a command in a pipeline reads what those before
  // it print.
  void walk(const std::vector<Command>& commands, ModuleScripts& scripts) {
    for (const Command& command : commands) {
      if (exhausted())
        return;
      walk(command, {}, scripts);
    }
  }

  std::vector<Loop> loops;
  bool unreadable_modules = false;

 private:
  void walk(const Command& command, const std::vector<const Command*>& upstream,
            ModuleScripts& scripts);
  void run(const Command& command, ModuleScripts& scripts);
  // What the hook assigns a variable: the words of its assignments, none
  // where it reads it or loops over it (outside the loop, its value is the
  // last word's or what the loop's body made of it).
  struct Assigned {
    std::vector<std::string_view> words;
    bool unknown = false;
    bool evaluating = false;
    std::optional<std::vector<std::string>> forms;
  };

  void assign(std::string_view name, std::optional<std::string_view> value) {
    if (!hook_)
      return;
    Assigned& assigned = assigned_[std::string(name)];
    if (value)
      assigned.words.push_back(*value);
    else
      assigned.unknown = true;
  }

  const std::vector<std::string>& values_of(std::string_view name, bool in_loops);
  std::vector<std::string> forms(std::string_view word, bool in_loops);
  std::vector<std::string> output_of(const std::string& script, bool in_loops);
  std::vector<std::string> printed(const std::vector<const Command*>& commands);
  std::vector<std::string> source(const Command& command);
  std::vector<std::string> on_path(const Call& call);
  std::vector<std::string> found(const Call& call);
  std::vector<std::string> listed(const Call& call);
  std::vector<std::string> file_lines(std::string_view word);
  std::vector<std::string> input_lines(const std::vector<Input>& input);
  void read_fields(const Call& call, const std::vector<std::string>& lines, Loop& read);
  // Counts the bytes of forms about to be made; whether the work allows
  // them.
  bool afford(std::size_t bytes) {
    work_ += bytes / kBytesOfWord;
    return !exhausted();
  }
  // The lines, or unknown_ past kMostWords.
  std::vector<std::string> bounded(std::vector<std::string> lines) {
    sort_unique(lines);
    if (lines.size() > kMostWords)
      return unknown_;
    return lines;
  }

  bool hook_;
  const FileText& file_text_;
  std::map<std::string, Assigned, std::less<>> assigned_;
  std::vector<Heredoc> heredocs_;
  std::size_t work_ = 0;
  // The values and outputs being worked out, each inside the last.
  std::size_t depth_ = 0;
  // Whether the forms being made are those of a loop's body.
  bool in_loops_ = true;
  const std::vector<std::string> unknown_{std::string(1, kUnknown)};
};

const std::vector<std::string>& ModuleScripts::Reading::values_of(std::string_view name,
                                                                  bool in_loops) {
  if (!hook_)
    return unknown_;
  if (in_loops) {
    // A damaged hook may open loops it never closes: each looked in is work.
    work_ += loops.size();
    for (auto loop = loops.rbegin(); loop != loops.rend(); ++loop) {
      for (const auto& [variable, words] : loop->variables) {
        if (variable == name)
          return words;
      }
    }
  }
  const auto found = assigned_.find(name);
  if (found == assigned_.end())
    return unknown_;
  Assigned& assigned = found->second;
  if (assigned.unknown || assigned.evaluating)
    return unknown_;
  // Deeper, the value is worked out at run time, as it is met again at a
  // lesser depth.
  if (depth_ >= kDeepest)
    return unknown_;
  if (!assigned.forms) {
    // Wherever the hook assigns it, what loops it is in have ended or not
    // begun: their variables are worked out then.
    assigned.evaluating = true;
    ++depth_;
    std::vector<std::string> values;
    for (const std::string_view word : assigned.words) {
      const std::vector<std::string> more = forms(word, false);
      values.insert(values.end(), more.begin(), more.end());
    }
    sort_unique(values);
    if (values.size() > kMostWords)
      values = unknown_;
    --depth_;
    assigned.evaluating = false;
    assigned.forms = std::move(values);
  }
  return *assigned.forms;
}

// A form may grow as long as all of its values: the bytes made count too.
std::vector<std::string> ModuleScripts::Reading::forms(std::string_view word, bool in_loops) {
  std::vector<std::string> forms{std::string()};
  for (const Part& part : parts_of(word)) {
    if (part.kind == Part::Kind::Text) {
      if (!afford(forms.size() * part.text.size()))
        return unknown_;
      for (std::string& form : forms)
        form += part.text;
      continue;
    }
    const std::vector<std::string> output = part.kind == Part::Kind::Output
                                                ? output_of(part.text, in_loops)
                                                : std::vector<std::string>{};
    const std::vector<std::string>& values = part.kind == Part::Kind::Variable
                                                 ? values_of(part.text, in_loops)
                                             : part.kind == Part::Kind::Output ? output
                                                                               : unknown_;
    if (forms.size() * values.size() > kMostWords) {
      for (std::string& form : forms)
        form = joined(form, unknown_.front());
      sort_unique(forms);
      continue;
    }
    if (!afford(values.size() * bytes_of(forms) + forms.size() * bytes_of(values)))
      return unknown_;
    std::vector<std::string> next;
    next.reserve(forms.size() * values.size());
    for (const std::string& form : forms) {
      for (const std::string& value : values)
        next.push_back(joined(form, value));
    }
    forms = std::move(next);
  }
  sort_unique(forms);
  work_ += forms.size();
  return forms;
}

// What a command substitution prints, a line a form: that of one pipeline
// whose first command prints paths or lines this reading can tell and whose
// others pass some of them on; worked out at run time otherwise. Nested in
// another more than kDeepest deep, it is worked out at run time too.
std::vector<std::string> ModuleScripts::Reading::output_of(const std::string& script,
                                                           bool in_loops) {
  if (!hook_ || depth_ >= kDeepest || !afford(script.size()))
    return unknown_;
  Parser parser(script, [](std::string_view, std::optional<std::string_view>) {});
  const std::vector<Command> commands = parser.parse();
  work_ += parser.tokens();
  if (parser.failed() || commands.size() != 1 || parser.pipelines() != 1)
    return unknown_;
  const Command& command = commands.front();
  std::vector<const Command*> parts{&command};
  if (command.kind == Command::Kind::Pipeline) {
    parts.clear();
    for (const Command& part : command.body)
      parts.push_back(&part);
  }
  ++depth_;
  const bool outer = std::exchange(in_loops_, in_loops);
  std::vector<std::string> lines = printed(parts);
  in_loops_ = outer;
  --depth_;
  return lines;
}

std::vector<std::string> ModuleScripts::Reading::printed(
    const std::vector<const Command*>& commands) {
  if (commands.empty())
    return unknown_;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const auto call = call_of(*commands[i]);
    if (!call || !passes_lines(*call) || !commands[i]->input.empty())
      return unknown_;
  }
  return source(*commands.front());
}

// The lines a command prints, where it is one whose output can be told.
std::vector<std::string> ModuleScripts::Reading::source(const Command& command) {
  const auto call = call_of(command);
  if (!call)
    return unknown_;
  const std::string& name = call->name;
  if (name == "command" || name == "which")
    return on_path(*call);
  if (name == "find")
    return found(*call);
  if (name == "ls")
    return listed(*call);
  if (name == "cat" && !call->arguments.empty()) {
    std::vector<std::string> lines;
    for (const std::string_view file : call->arguments) {
      const std::vector<std::string> more = file_lines(file);
      if (more == unknown_)
        return unknown_;
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return bounded(std::move(lines));
  }
  if (passes_lines(*call))
    return input_lines(command.input);
  return unknown_;
}

// `command -v NAME` and `which NAME` print the path of a program named so on
// the PATH, or NAME itself where it holds a "/"; a name worked out at run
// time matches any name there. A name nothing of which is plain may be any
// program: worked out at run time.
std::vector<std::string> ModuleScripts::Reading::on_path(const Call& call) {
  std::vector<std::string_view> names = call.arguments;
  if (call.name == "command") {
    if (names.empty() || plain_text(names.front()) != "-v")
      return unknown_;
    names.erase(names.begin());
  }
  std::vector<std::string> lines;
  for (const std::string_view name : names) {
    if (const auto option = plain_text(name); option && option->starts_with('-'))
      continue;
    for (const std::string& form : forms(name, in_loops_)) {
      if (form.find('/') != std::string::npos || form == unknown_.front()) {
        lines.push_back(form);
        continue;
      }
      for (const std::string_view folder : kHookPath)
        lines.push_back(std::string(folder) + "/" + as_pattern(form));
    }
  }
  return bounded(std::move(lines));
}

// find prints each path it starts from and every one below them; with
// -printf "%f\n" or "%P\n" names that are worked out at run time. Other ways
// of printing are worked out at run time.
std::vector<std::string> ModuleScripts::Reading::found(const Call& call) {
  const auto& words = call.arguments;
  std::size_t i = 0;
  while (i < words.size()) {
    const auto option = plain_text(words[i]);
    if (option &&
        (*option == "-H" || *option == "-L" || *option == "-P" || option->starts_with("-O")))
      ++i;
    else if (option && *option == "-D")
      i += 2;
    else
      break;
  }
  std::vector<std::string_view> starts;
  for (; i < words.size(); ++i) {
    const auto text = plain_text(words[i]);
    if (text && (text->starts_with('-') || *text == "(" || *text == "!" || *text == ","))
      break;
    starts.push_back(words[i]);
  }
  bool names = false;
  for (; i < words.size(); ++i) {
    const auto text = plain_text(words[i]);
    if (!text)
      continue;
    if (*text == "-exec" || *text == "-execdir" || *text == "-ok" || *text == "-okdir" ||
        text->starts_with("-fprint") || *text == "-fls" || *text == "-ls" || *text == "-print0")
      return unknown_;
    if (*text == "-printf") {
      const auto format = i + 1 < words.size() ? plain_text(words[++i]) : std::nullopt;
      if (format == "%f\\n" || format == "%P\\n")
        names = true;
      else if (format != "%p\\n")
        return unknown_;
    }
  }
  if (names || starts.empty())
    return unknown_;
  std::vector<std::string> lines;
  for (const std::string_view start : starts) {
    for (std::string form : forms(start, in_loops_)) {
      while (form.size() > 1 && form.ends_with('/'))
        form.pop_back();
      lines.push_back(joined(form + "/", unknown_.front()));
      lines.push_back(std::move(form));
    }
  }
  return bounded(std::move(lines));
}

// ls prints each file it is given and the names in each folder: those are
// worked out at run time; with -d the folders themselves. Options that
// print more than names aside.
std::vector<std::string> ModuleScripts::Reading::listed(const Call& call) {
  bool options = true, folders = false;
  std::vector<std::string> lines;
  for (const std::string_view word : call.arguments) {
    const auto text = plain_text(word);
    if (options && text && text->starts_with('-') && *text != "-") {
      if (*text == "--") {
        options = false;
        continue;
      }
      if (text->find_first_not_of("1aAdrtSUvXcuB", 1) != std::string::npos)
        return unknown_;
      folders = folders || text->find('d') != std::string::npos;
      continue;
    }
    const std::vector<std::string> more = forms(word, in_loops_);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  if (lines.empty() || !folders)
    lines.push_back(unknown_.front());
  return bounded(std::move(lines));
}

// The lines of a file of the archive the word names plainly, as `cat` and
// `<` read them.
std::vector<std::string> ModuleScripts::Reading::file_lines(std::string_view word) {
  std::vector<std::string> lines;
  for (const std::string& form : forms(word, in_loops_)) {
    if (!is_plain(form) || !form.starts_with('/') || has_pattern(form) || !file_text_)
      return unknown_;
    const auto text = file_text_(form);
    if (!text || !afford(text->size()) ||
        static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) > kMostWords)
      return unknown_;
    for (std::string& line : lines_of(*text))
      lines.push_back(std::move(line));
    if (lines.size() > kMostWords)
      return unknown_;
  }
  return bounded(std::move(lines));
}

// The lines a command's input gives it: the last redirection's, a file's,
// a here-document's or a word's.
std::vector<std::string> ModuleScripts::Reading::input_lines(const std::vector<Input>& input) {
  if (input.empty())
    return unknown_;
  const Input& last = input.back();
  if (last.op == "<<<")
    return forms(last.word, in_loops_);
  if (last.heredoc == std::string_view::npos)
    return file_lines(last.word);
  if (last.heredoc >= heredocs_.size())
    return unknown_;
  const Heredoc& heredoc = heredocs_[last.heredoc];
  if (!afford(heredoc.body.size()) ||
      static_cast<std::size_t>(std::count(heredoc.body.begin(), heredoc.body.end(), '\n')) >
          kMostWords)
    return unknown_;
  std::vector<std::string> lines = lines_of(heredoc.body);
  for (std::string& line : lines) {
    if (heredoc.strip_tabs)
      line.erase(0, line.find_first_not_of('\t'));
    // What the shell expands in a line is worked out at run time.
    if (heredoc.expanded && line.find_first_of("$`\\") != std::string::npos)
      line = unknown_.front();
  }
  return bounded(std::move(lines));
}

// `read` sets each variable to a field of the line, the last to the rest of
// it, where IFS splits the line at blanks; with IFS empty, the first to the
// line. A field where a part worked out at run time may hold blanks ends
// there, and the fields after it are worked out at run time. Without -r a
// backslash quotes the byte after it. Options other than -r and -p, and IFS
// set to anything else, make the fields worked out at run time.
void ModuleScripts::Reading::read_fields(const Call& call, const std::vector<std::string>& lines,
                                         Loop& read) {
  bool raw = false, known = true, whole = false;
  std::vector<std::string> variables;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto text = plain_text(call.arguments[i]);
    if (text && *text == "-r")
      raw = true;
    else if (text && *text == "-p")
      ++i;
    else if (text && is_name(*text))
      variables.push_back(*text);
    else
      known = false;
  }
  for (const std::string_view assignment : call.assignments) {
    if (!assignment.starts_with("IFS="))
      continue;
    const auto value = plain_text(assignment.substr(4));
    whole = value && value->empty();
    known = known && value && value->find_first_not_of(" \t\n") == std::string::npos;
  }
  if (call.assignments.empty() && assigned_.contains("IFS") && variables.size() > 1)
    known = false;
  std::vector<std::vector<std::string>> fields(variables.size());
  for (std::string line : lines) {
    if (!known || !afford(line.size()))
      break;
    if (!raw)
      line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
    std::string_view rest = line;
    if (!whole) {
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      rest.remove_suffix(rest.size() - std::min(rest.find_last_not_of(" \t") + 1, rest.size()));
    }
    for (std::size_t v = 0; v < variables.size(); ++v) {
      if (v + 1 == variables.size() || whole) {
        fields[v].emplace_back(v == 0 || !whole ? rest : std::string_view());
        rest = {};
        continue;
      }
      const std::size_t blank = std::min(rest.find_first_of(" \t"), rest.size());
      const std::size_t unknown = rest.find(kUnknown);
      if (unknown < blank) {
        fields[v].emplace_back(rest.substr(0, unknown + 1));
        for (++v; v < variables.size(); ++v)
          fields[v].push_back(unknown_.front());
        break;
      }
      fields[v].emplace_back(rest.substr(0, blank));
      rest.remove_prefix(blank);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    }
  }
  for (std::size_t v = 0; v < variables.size(); ++v) {
    std::vector<std::string> values =
        known && lines != unknown_ ? bounded(std::move(fields[v])) : unknown_;
    if (values.empty())
      values = {std::string()};
    read.variables.emplace_back(variables[v], std::move(values));
  }
}

void ModuleScripts::Reading::walk(const Command& command,
                                  const std::vector<const Command*>& upstream,
                                  ModuleScripts& scripts) {
  switch (command.kind) {
    case Command::Kind::Simple:
      run(command, scripts);
      return;
    case Command::Kind::Pipeline: {
      std::vector<const Command*> before;
      for (const Command& part : command.body) {
        if (exhausted())
          return;
        walk(part, before, scripts);
        before.push_back(&part);
      }
      return;
    }
    case Command::Kind::For:
      loops.push_back(for_loop(command));
      walk(command.body, scripts);
      loops.pop_back();
      return;
    case Command::Kind::While:
      loops.push_back(read_loop(command, upstream));
      walk(command.condition, scripts);
      walk(command.body, scripts);
      loops.pop_back();
      return;
    case Command::Kind::Block:
      walk(command.body, scripts);
      return;
    case Command::Kind::Other:
      return;
  }
}

// A command that adds modules, firmware or files, and the names
// `modules="$modules ..."` gathers.
void ModuleScripts::Reading::run(const Command& command, ModuleScripts& scripts) {
  const auto& words = command.words;
  for (const std::string_view word : words) {
    if (!word.starts_with(kGathered))
      continue;
    std::string_view names = word.substr(kGathered.size());
    if (names.ends_with('"'))
      names.remove_suffix(1);
    std::vector<std::string_view> split{kAddModules[0]};
    for (const std::string_view name : fields_of(names))
      split.push_back(name);
    scripts.read_command(split, *this);
  }
  const auto name = std::find_if_not(words.begin(), words.end(), is_assignment);
  if (name == words.end())
    return;
  if (*name == kCopyFolder || *name == kAddFirmware || *name == kCopyFile || *name == kCopyExec ||
      is_one_of(*name, kAddModules))
    scripts.read_command({name, words.end()}, *this);
}

void ModuleScripts::read(std::string_view script) {
  read(script, false);
}

void ModuleScripts::read_hook(std::string_view script) {
  read(script, true);
}

void ModuleScripts::read(std::string_view script, bool hook) {
  if (work_ > kMostWorkInAll) {
    give_up(script);
    return;
  }
  Reading reading(hook, file_text_);
  const auto commands = reading.parse(script);
  if (commands)
    reading.walk(*commands, *this);
  work_ += reading.work();
  if (!commands || reading.exhausted()) {
    give_up(script);
    return;
  }
  if (!reading.unreadable_modules)
    return;
  const std::vector<std::string> folders = named_folders(logical_lines(script));
  if (folders.empty() || std::find(folders.begin(), folders.end(), "") != folders.end()) {
    every_module_ = true;
    return;
  }
  for (const std::string& folder : folders)
    add_folder(folder);
}

void ModuleScripts::read_command(const std::vector<std::string_view>& words, Reading& reading) {
  const std::string_view command = words.front();
  if (command == kAddFirmware) {
    if (!reading.hook() || words.size() < 2)
      return;
    for (const std::string& form : reading.forms(words[1])) {
      if (!is_plain(form) || has_pattern(form) || firmware_.size() >= kMostNames)
        all_firmware_ = true;
      else
        firmware_.insert(form);
    }
    return;
  }
  if (command == kCopyFile || command == kCopyExec) {
    // copy_file's first word is what it copies for a log line.
    const std::size_t source = command == kCopyFile ? 2 : 1;
    if (reading.hook() && source < words.size())
      add_copy(words[source], command == kCopyExec, reading);
    return;
  }
  if (command == kCopyFolder) {
    if (words.size() < 2)
      return;
    std::vector<std::string> folders = reading.forms(words[1]);
    // The shell of a hook hands copy_modules_dir a pattern unexpanded, and
    // its test for a folder fails: counted as unreadable all the same.
    if (std::any_of(folders.begin(), folders.end(), [&](const std::string& form) {
          return !is_plain(form) || (reading.hook() && has_pattern(form));
        })) {
      reading.unreadable_modules = reading.unreadable_modules || reading.hook();
      return;
    }
    std::vector<std::string> left_out;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // A pattern that is not plain leaves out less, never more.
      for (const std::string& pattern : reading.forms(words[i])) {
        if (is_plain(pattern))
          left_out.push_back(pattern.ends_with(".ko") ? pattern + "*" : pattern);
      }
    }
    for (std::string& folder : folders) {
      while (folder.ends_with('/'))
        folder.pop_back();
      keep_folder(std::move(folder), left_out);
    }
    return;
  }
  // force_load's words after the first are the module's options.
  const std::size_t end =
      command == "force_load" ? std::min<std::size_t>(words.size(), 2) : words.size();
  for (std::size_t i = 1; i < end; ++i)
    add_names(reading.forms(words[i]), reading);
}

// A name that is not plain, a pattern or a path cannot be read: in a hook it
// is counted on the safe side; in hook-functions it comes from a caller.
void ModuleScripts::add_names(const std::vector<std::string>& forms, Reading& reading) {
  for (const std::string& name : forms) {
    if (!is_plain(name) || name.find_first_of("*?[/") != std::string::npos) {
      reading.unreadable_modules = reading.unreadable_modules || reading.hook();
      continue;
    }
    if (name.starts_with('-') || name.empty())
      continue;
    if (names_.size() >= kMostNames) {
      every_module_ = true;
      return;
    }
    names_.insert(modprobe_name(name));
  }
}

// An empty word names no file: copy_file finds none there.
void ModuleScripts::add_copy(std::string_view word, bool program, Reading& reading) {
  for (const std::string& form : reading.forms(word)) {
    if (form.empty())
      continue;
    auto copied = copied_file(form, program);
    if (!copied) {
      unknown_copy_ = true;
      unknown_program_ = unknown_program_ || program;
    } else if (copies_.size() >= kMostNames) {
      every_file_ = true;
    } else {
      copies_.insert(std::move(*copied));
    }
  }
}

// Each module's path is matched against every folder and the names it
// leaves out: past kMostFolderPatterns, every module is taken.
void ModuleScripts::keep_folder(std::string path, const std::vector<std::string>& left_out) {
  folder_patterns_ += 1 + left_out.size();
  if (folder_patterns_ > kMostFolderPatterns) {
    every_module_ = true;
    return;
  }
  folders_.push_back({std::move(path), left_out});
}

// A script past the bound of work may add any module, any firmware where it
// names add_firmware and any file where it names copy_file or copy_exec.
// What the other scripts named is let go only where all of it is counted.
void ModuleScripts::give_up(std::string_view script) {
  every_module_ = true;
  all_firmware_ = all_firmware_ || script.find(kAddFirmware) != std::string_view::npos;
  every_file_ = every_file_ || script.find(kCopyFile) != std::string_view::npos ||
                script.find(kCopyExec) != std::string_view::npos;
  std::set<std::string, std::less<>>().swap(names_);
  if (all_firmware_)
    std::set<std::string>().swap(firmware_);
  if (every_file_)
    std::set<CopiedFile>().swap(copies_);
}

// A folder's path has as many parts as the start of the module's path it
// matches, as the shell would expand it: "kernel/arch/*/crypto" matches
// "kernel/arch/x86/crypto".
bool ModuleScripts::takes(std::string_view path) const {
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    std::size_t end = 0;
    for (std::size_t parts = std::count(folder.path.begin(), folder.path.end(), '/') + 1; parts > 0;
         --parts) {
      end = path.find('/', end + (end > 0));
      if (end == std::string_view::npos)
        return false;
    }
    if (::fnmatch(folder.path.c_str(), std::string(path.substr(0, end)).c_str(), FNM_PATHNAME) != 0)
      return false;
    // find -name PATTERN -prune: a file or folder of that name anywhere below.
    std::string_view rest = path.substr(end + 1);
    while (!rest.empty()) {
      const std::size_t slash = std::min(rest.find('/'), rest.size());
      const std::string part(rest.substr(0, slash));
      rest.remove_prefix(std::min(slash + 1, rest.size()));
      for (const std::string& pattern : folder.left_out) {
        if (::fnmatch(pattern.c_str(), part.c_str(), 0) == 0)
          return false;
      }
    }
    return true;
  });
}

}  // namespace tevra_installer
