/*
 * Pins down how ConfigArgumentParser turns a list of tokens into option values, and the exact
 * message it throws when it can't. A helper builds a parser with a partition block's options,
 * another runs a parse and hands back the exception's message, and the tests compare both with
 * literal values. Options are added with a leading dash but read back without it. Since messages
 * are compared whole, their wording and the order in which failures are found are part of what is
 * fixed.
 */
#include "core/disk/config/config_argument_parser.h"

#include <gtest/gtest.h>

#include "core/disk/config/structures.h"

namespace tevra_installer {
namespace {

using Tokens = std::vector<std::string>;

// The options of a partition block.
ConfigArgumentParser partition_arguments() {
  using enum ArgumentCount;
  ConfigArgumentParser p("-partition");
  // The order of these calls shows in messages: an ambiguous prefix lists its candidates as they
  // were added, so -f gives -format, -flags, -filesystem.
  p.add_argument({.name = "-path"});
  p.add_argument({.name = "-label"});
  p.add_argument({.name = "-size", .count = OneOrMore});
  p.add_argument({.name = "-format", .count = Flag});
  p.add_argument({.name = "-mountpoint"});
  p.add_argument({.name = "-options", .count = OneOrMore});
  p.add_argument({.name = "-dump_value", .conversion = ArgumentConversion::Integer});
  p.add_argument({.name = "-pass_value", .conversion = ArgumentConversion::Integer});
  p.add_argument({.name = "-type", .choices = enum_values<ConfigPartitionType>()});
  p.add_argument(
      {.name = "-flags", .count = OneOrMore, .choices = enum_values<ConfigPartitionFlag>()});
  p.add_argument({.name = "-filesystem", .choices = enum_values<ConfigFilesystem>()});
  return p;
}

// Returns the message of a failed parse. The parser sees tokens and not the block they came from,
// so its exception must carry no block data and its full text must equal the bare message.
std::string failure(const ConfigArgumentParser& parser, const Tokens& tokens) {
  try {
    parser.parse_args(tokens);
  } catch (const ConfigException& e) {
    EXPECT_FALSE(e.block_data());
    EXPECT_EQ(e.to_string(), e.message());
    return e.message();
  }
  return "(no failure)";
}

TEST(ConfigArgumentParser, TakesOptionsInTheirWrittenForms) {
  const auto parser = partition_arguments();
  EXPECT_EQ(parser.parse_args({"-lab", "root"}).text("label"), "root");
  EXPECT_TRUE(parser.parse_args({"-fo"}).flag("format"));
  EXPECT_EQ(parser.parse_args({"-label=root"}).text("label"), "root");
  // Only the first equals sign separates the name from the value.
  EXPECT_EQ(parser.parse_args({"-label=a=b"}).text("label"), "a=b");
  EXPECT_EQ(parser.parse_args({"-path="}).text("path"), "");
  EXPECT_EQ(parser.parse_args({"-options=a"}).texts("options"), Tokens{"a"});
  // A negative number or a lone dash is taken as a value, whereas a word such as -x is not and
  // leaves the option without one.
  EXPECT_EQ(parser.parse_args({"-dump_value", "-1"}).integer("dump_value"), -1);
  EXPECT_EQ(parser.parse_args({"-label", "-.5"}).text("label"), "-.5");
  EXPECT_EQ(parser.parse_args({"-label", "-"}).text("label"), "-");
  // A repeated option replaces its earlier value. This holds for lists too: a, b and then c leaves
  // just c.
  EXPECT_EQ(parser.parse_args({"-label", "a", "-label", "b"}).text("label"), "b");
  EXPECT_EQ(parser.parse_args({"-options", "a", "b", "-options", "c"}).texts("options"),
            Tokens{"c"});
  EXPECT_EQ(parser.parse_args({"-size", "10", "", "GiB"}).texts("size"), (Tokens{"10", "", "GiB"}));
  EXPECT_TRUE(parser.parse_args({"-format", "-format"}).flag("format"));

  const auto all = parser.parse_args({"-label", "", "-mountpoint", "", "-format"});
  EXPECT_EQ(all.text("label"), "");
  EXPECT_EQ(all.text("mountpoint"), "");

  // An option that was not given reads as no value, which differs from the empty text checked
  // above.
  const auto empty = parser.parse_args({});
  for (const char* field : {"path", "label", "mountpoint", "type", "filesystem"}) {
    EXPECT_FALSE(empty.text(field)) << field;
  }
  EXPECT_FALSE(empty.texts("size"));
  EXPECT_FALSE(empty.integer("dump_value"));
  EXPECT_FALSE(empty.flag("format"));
}

TEST(ConfigArgumentParser, ReportsFailuresInTheirOrder) {
  const auto parser = partition_arguments();
  // Leftover tokens are joined with blanks, so an empty token shows only as a trailing blank: "x"
  // and "" give "x ".
  const std::string unknown = "Unknown arguments in \"-partition\" description: ";
  // Bad values and ambiguous prefixes win over leftovers, even when the unknown token comes first.
  // A shortened name is not recognised together with an equals sign, and from "--" on everything
  // is left over.
  const struct {
    Tokens tokens;
    std::string message;
  } cases[] = {
      {{"-label", "root", "extra"}, unknown + "extra"},
      {{"-foo", "bar"}, unknown + "-foo bar"},
      {{""}, unknown},
      {{"x", ""}, unknown + "x "},
      {{"-h"}, unknown + "-h"},
      {{"--help"}, unknown + "--help"},
      {{"-lab=root"}, unknown + "-lab=root"},
      {{"-label", "", "root"}, unknown + "root"},
      {{"-format", "--", "-path", "x"}, unknown + "-- -path x"},
      {{"-format", "x"}, unknown + "x"},
      {{"-p"}, "ambiguous option: -p could match -path, -pass_value"},
      {{"-pa"}, "ambiguous option: -pa could match -path, -pass_value"},
      {{"bogus", "-f"}, "ambiguous option: -f could match -format, -flags, -filesystem"},
      {{"-label", "-x"}, "argument -label: expected one argument"},
      {{"-label"}, "argument -label: expected one argument"},
      {{"-label", "--"}, "argument -label: expected one argument"},
      {{"-options", "-format"}, "argument -options: expected at least one argument"},
      {{"-format=yes"}, "argument -format: ignored explicit argument 'yes'"},
      {{"-format="}, "argument -format: ignored explicit argument ''"},
      {{"-dump_value", "1.0"}, "argument -dump_value: invalid int value: '1.0'"},
      {{"-dump_value", "x"}, "argument -dump_value: invalid int value: 'x'"},
      {{"bogus", "-dump_value", "x"}, "argument -dump_value: invalid int value: 'x'"},
      {{"-type", "Primary"},
       "argument -type: invalid choice: 'Primary' (choose from 'primary', 'extended', 'logical')"},
      {{"-flags", "boot", "foo"},
       "argument -flags: invalid choice: 'foo' (choose from 'boot', 'diag', 'hidden', 'lba', "
       "'lvm', 'palo', 'prep', 'raid')"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(parser, c.tokens), c.message);
}

TEST(ConfigArgumentParser, MissingRequiredOptionComesBeforeLeftovers) {
  ConfigArgumentParser parser("-disk");
  parser.add_argument({.name = "-path", .required = true});
  parser.add_argument({.name = "-bootable", .count = ArgumentCount::Flag});
  EXPECT_EQ(failure(parser, {"-bootable", "x"}), "the following arguments are required: -path");
  EXPECT_EQ(failure(parser, {"-path", "/dev/sda", "x"}),
            "Unknown arguments in \"-disk\" description: x");
  // Here -p is enough, as this parser has no second option beginning with it, and the shortened
  // form satisfies the required option.
  EXPECT_EQ(parser.parse_args({"-p", "/dev/sda", "-b"}).text("path"), "/dev/sda");
}

}  // namespace
}  // namespace tevra_installer
