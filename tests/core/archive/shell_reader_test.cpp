// A script is read as the shell reads it: where its words and commands end,
// what each compound command holds, what its redirections and
// here-documents are, and what each word is made of.
#include "core/archive/shell_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tevra_installer;

namespace {

// The commands as a short text: "name word ..." for a simple command,
// "a | b" for a pipeline, "for v in w: {...}", "while {cond} {body}",
// "f() {...}" and "{...}" for the others, with "<op word" and ">op word"
// for redirections and "<<[body]" for a here-document.
std::string shown(const std::vector<ShellCommand>& commands);

std::string shown(const Redirection& redirection) {
  if (redirection.heredoc)
    return " " + std::string(redirection.op) + "[" + std::string(redirection.heredoc->body) + "]";
  return " " + std::string(redirection.op) + std::string(redirection.word);
}

std::string shown(const ShellCommand& command) {
  std::string text;
  const auto words = [&] {
    for (std::size_t i = 0; i < command.words.size(); ++i)
      text += (i ? " " : "") + std::string(command.words[i]);
  };
  switch (command.kind) {
    case ShellCommand::Kind::Simple:
      words();
      break;
    case ShellCommand::Kind::Pipeline:
      for (std::size_t i = 0; i < command.body.size(); ++i)
        text += (i ? " | " : "") + shown(command.body[i]);
      return text;
    case ShellCommand::Kind::For:
      text = "for ";
      words();
      text += ": {" + shown(command.body) + "}";
      break;
    case ShellCommand::Kind::While:
      text = "while {" + shown(command.condition) + "} {" + shown(command.body) + "}";
      break;
    case ShellCommand::Kind::Function:
      words();
      text += "() " + shown(command.body);
      break;
    case ShellCommand::Kind::Block:
      text = command.subshell   ? "(" + shown(command.body) + ")"
             : command.branches ? "if {" + shown(command.body) + "}"
                                : "{" + shown(command.body) + "}";
      break;
    case ShellCommand::Kind::Other:
      text = "?";
      break;
  }
  for (const Redirection& input : command.input)
    text += shown(input);
  for (const Redirection& output : command.output)
    text += shown(output);
  return command.conditional ? "&& " + text : text;
}

std::string shown(const std::vector<ShellCommand>& commands) {
  std::string text;
  for (std::size_t i = 0; i < commands.size(); ++i)
    text += (i ? "; " : "") + shown(commands[i]);
  return text;
}

// The commands read, and the assignments told: "name=value", "name" for a
// value worked out at run time.
struct Read {
  std::string commands;
  std::vector<std::string> assignments;
  bool failed = false;
};

Read read(std::string_view script, ShellReader::Limits limits = {}) {
  Read read;
  ShellReader reader(
      script,
      [&](std::string_view name, std::optional<std::string_view> value) {
        read.assignments.push_back(std::string(name) +
                                   (value ? "=" + std::string(*value) : std::string()));
      },
      limits);
  const std::vector<ShellCommand> commands = reader.read();
  // Here-documents are pointed to while their owner keeps them.
  const std::deque<Heredoc> heredocs = reader.take_heredocs();
  read.commands = shown(commands);
  read.failed = reader.failed();
  return read;
}

// Scripts, each with the commands read from it.
struct ReadCase {
  const char* script;
  const char* commands;
};

void expect_commands(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(read(c.script).commands, c.commands) << c.script;
}

}  // namespace

// Words end at blanks, operators and redirections, wherever these stand;
// comments, line continuations and the bodies of here-documents are no
// commands; a command of assignments alone is none a reading keeps. A
// command after "&&" or "||" may not run; a subshell, a brace
// group and the branches of `if` and `case` are told apart.
TEST(ShellReader, WordsAndCommandsEndWhereTheShellEndsThem) {
  expect_commands({
      {"a=1;cp x y&&cp z w||false\n", "cp x y; && cp z w; && false"},
      {"cd /a &&\n  cp b c\ncp d e\n[ -d /f ] || { cd /f; }\n",
       "cd /a; && cp b c; cp d e; [ -d /f ]; && {cd /f}"},
      {"for i in 1 2; do cp \"/opt/$i\" /x;done\n", "for i 1 2: {cp \"/opt/$i\" /x}"},
      {"if [ -x /a ];then copy_exec /a;fi\n", "if {[ -x /a ]; copy_exec /a}"},
      {"(cp a b)\n{ cp c d; }\n", "(cp a b); {cp c d}"},
      {"cp a b>/dev/null 2>&1\n", "cp a b >/dev/null"},
      {"cp a b # cp never\necho \"# not a comment\"\n", "cp a b; echo \"# not a comment\""},
      {"cp /a#b c#d ${e#f}#g #h\n", "cp /a#b c#d ${e#f}#g"},
      {"cp a \\\n\tb\n", "cp a b"},
      {"$CP a b\n\"$(which cp)\" c d\nA=1 B=$x\n", "$CP a b; \"$(which cp)\" c d"},
      {"find /a | sort | while read -r f; do copy_file x \"$f\"; done\n",
       "find /a | sort | while {read -r f} {copy_file x \"$f\"}"},
      {"case \"$1\" in\n  x|y) copy_exec /h;;\n  (*) copy_exec /i ;;\nesac\n",
       "if {copy_exec /h; copy_exec /i}"},
      {"f() {\n\tcp \"$1\" \"$DESTDIR\"\n}\nf /opt\n", "f() {cp \"$1\" \"$DESTDIR\"}; f /opt"},
      {"tar c -C / opt | (cd \"$DESTDIR\" && tar x)\n",
       "tar c -C / opt | (cd \"$DESTDIR\"; && tar x)"},
      {"while read -r f; do :; done < /etc/list\n", "while {read -r f} {:} </etc/list"},
      {"cat \"$a\" >>\"$DESTDIR/x\" <in\n", "cat \"$a\" <in >>\"$DESTDIR/x\""},
  });
}

// A here-document's body begins at the line after the one that names it and
// ends at its delimiter's line, with "<<-" after the tabs that lead it; its
// lines are no commands.
TEST(ShellReader, HereDocumentsAreTakenOutOfTheScript) {
  expect_commands({
      {"cat >/x <<EOF\ncp never here\nEOF\ncp a b\n", "cat <<[cp never here\n] >/x; cp a b"},
      {"cat <<-EOF\n\tindented\n\tEOF\ncp a b\n", "cat <<-[\tindented\n]; cp a b"},
      {"cat <<EOF\n\tEOF\nEOF\n", "cat <<[\tEOF\n]"},
      {"cat <<A; cat <<B\na\nA\nb\nB\n", "cat <<[a\n]; cat <<[b\n]"},
      {"cat <<EOF\nnever closed\n", "cat <<[never closed\n]"},
  });

  // Any quoting of the delimiter keeps the lines as they are written.
  for (const auto& [script, expanded] :
       std::map<std::string, bool>{{"cat <<EOF\nx\nEOF\n", true},
                                   {"cat <<'EOF'\nx\nEOF\n", false},
                                   {"cat <<\"E\"OF\nx\nEOF\n", false},
                                   {"cat <<\\EOF\nx\nEOF\n", false}}) {
    ShellReader reader(script, [](std::string_view, std::optional<std::string_view>) {});
    const auto commands = reader.read();
    ASSERT_EQ(commands.size(), 1u) << script;
    ASSERT_EQ(commands.front().input.size(), 1u) << script;
    ASSERT_NE(commands.front().input.front().heredoc, nullptr) << script;
    EXPECT_EQ(commands.front().input.front().heredoc->expanded, expanded) << script;
    EXPECT_EQ(commands.front().input.front().heredoc->body, "x\n") << script;
  }
}

// The reader tells each assignment it meets, in any command; a variable
// that `for`, `read`, `getopts` or "+=" sets is worked out at run time.
TEST(ShellReader, AssignmentsAreToldWhereverTheyStand) {
  const Read read_ = read(
      "A=1\nlocal B=\"x y\" C\nfor D in 1; do :; done\nread -r E F < /x\nG+=2\n"
      "getopts ab H\nI=1 cp a b\n");
  EXPECT_EQ(read_.assignments,
            (std::vector<std::string>{"A=1", "B=\"x y\"", "D", "E", "F", "G", "H", "I=1"}));
}

// A script that nests its commands deeper, or keeps more commands or words,
// than the limits given fails to be read.
TEST(ShellReader, AScriptPastItsLimitsFails) {
  const ShellReader::Limits limits{.deepest = 10, .most_commands = 20, .most_words = 40};
  std::string nested, commands, words = "cp";
  for (int i = 0; i < 11; ++i)
    nested += "{ ";
  for (int i = 0; i < 21; ++i)
    commands += "cp a b\n";
  for (int i = 0; i < 40; ++i)
    words += " w";
  EXPECT_FALSE(read("{ { cp a b; }; }\n", limits).failed);
  EXPECT_TRUE(read(nested + "cp a b\n", limits).failed);
  EXPECT_TRUE(read(commands, limits).failed);
  EXPECT_TRUE(read(words + "\n", limits).failed);
  EXPECT_FALSE(read(words.substr(0, words.size() - 2) + "\n", limits).failed);
}

// A word's parts, its quotes taken off: plain text, variables, command
// substitutions, positional parameters and what the shell works out
// otherwise; double quotes mark the parts the shell does not split.
TEST(WordParts, AWordIsMadeOfWhatTheShellExpands) {
  using Kind = WordPart::Kind;
  struct Case {
    const char* word;
    std::vector<WordPart> parts;
    bool heredoc_line = false;
  };
  const std::vector<Case> cases{
      {"/opt/a'b c'\"d\"", {{Kind::Text, "/opt/ab cd", false}}},
      {"\"$DESTDIR/x\"", {{Kind::Variable, "DESTDIR", true}, {Kind::Text, "/x", true}}},
      {"${DESTDIR}$x", {{Kind::Variable, "DESTDIR"}, {Kind::Variable, "x"}}},
      {"$(find /a)", {{Kind::Output, "find /a"}}},
      {"`cat \\`x\\``", {{Kind::Output, "cat `x`"}}},
      {"\"$@\"", {{Kind::Positional, "@", true}}},
      {"$1${10}$*", {{Kind::Positional, "1"}, {Kind::Positional, "10"}, {Kind::Positional, "*"}}},
      {"$#${#x}$((1+1))", {{Kind::Unknown, ""}}},
      // A pattern taken off a value's end or start.
      {"${DESTDIR%/}${x##*/}${1%.ko}",
       {{Kind::Variable, "DESTDIR", false, "/", "%"},
        {Kind::Variable, "x", false, "*/", "##"},
        {Kind::Positional, "1", false, ".ko", "%"}}},
      {"${x:1}${!x}", {{Kind::Unknown, ""}}},
      // What stands in for a parameter's value where it is unset or empty.
      {"${DESTDIR:?no image}/x", {{Kind::Variable, "DESTDIR"}, {Kind::Text, "/x"}}},
      {"\"${x:-/opt/a b}\"${x=$y}",
       {{Kind::Variable, "x", true, "/opt/a b"}, {Kind::Variable, "x", false, "$y"}}},
      {"${1-}${x:+y}", {{Kind::Positional, "1", false, ""}, {Kind::Alternative, "x", false, "y"}}},
      {"\\$x", {{Kind::Text, "$x"}}},
      {"\"a\\b\\$c\"", {{Kind::Text, "a\\b$c", true}}},
      {"cost $", {{Kind::Text, "cost $"}}},
      // A here-document's line: quotes are text, a backslash quotes only $, ` and \.
      {"\"$D\"/a 'b'",
       {{Kind::Text, "\"", true}, {Kind::Variable, "D", true}, {Kind::Text, "\"/a 'b'", true}},
       true},
      {"\\\"\\$", {{Kind::Text, "\\\"$", true}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(word_parts(c.word, c.heredoc_line), c.parts) << c.word;
  EXPECT_EQ(plain_text("'/opt/a b'"), "/opt/a b");
  EXPECT_EQ(plain_text("/opt/$x"), std::nullopt);
  EXPECT_EQ(plain_text("\"$1\""), std::nullopt);
}

// Fields, logical lines and tokens as the shell ends them.
TEST(ShellReader, FieldsLinesAndTokensEndWhereTheShellEndsThem) {
  EXPECT_EQ(shell_fields("a \"b c\"\t$(d e) \\\nf\n"),
            (std::vector<std::string_view>{"a", "\"b c\"", "$(d e)", "f"}));
  EXPECT_EQ(shell_logical_lines("a \\\n b # c\n\n  \n'#' d\ne#f ${g#h} # i\n"),
            (std::vector<std::string>{"a   b ", "'#' d", "e#f ${g#h} "}));
  EXPECT_EQ(shell_token_end("$(a \"(\" $(b)) c", 0), 13u);
  EXPECT_EQ(shell_token_end("'never closed", 0), 13u);
}
