/*
 * Turns the argument text of one partition block into a PartitionData. The constructor fills the
 * option table once; each parse then splits the text, runs the words through that table, converts
 * them to enum values, a size and a mountpoint, and hands them over together in one argument
 * struct. Parsing is const and leaves the table as it was, so one parser serves many blocks.
 */
#include "core/disk/config/partition_parser.h"

#include <string>
#include <utility>
#include <vector>

#include "core/disk/config/structures.h"

namespace tevra_installer {

PartitionParser::PartitionParser() : arguments_parser_(std::string(value(BlockType::Partition))) {
  setup();
}

void PartitionParser::setup() {
  using enum ArgumentCount;
  auto& p = arguments_parser_;
  p.add_argument({.name = "-path"});
  p.add_argument({.name = "-label"});
  p.add_argument({.name = "-size", .count = OneOrMore});
  p.add_argument({.name = "-format", .count = Flag});
  p.add_argument({.name = "-mountpoint"});
  p.add_argument({.name = "-options", .count = OneOrMore});
  p.add_argument({.name = "-dump_value", .conversion = ArgumentConversion::Integer});
  p.add_argument({.name = "-pass_value", .conversion = ArgumentConversion::Integer});
  // The choices are built from the enum's own words, so this check and the from_value conversion
  // further down draw on one definition.
  p.add_argument({.name = "-type", .choices = enum_values<ConfigPartitionType>()});
  p.add_argument(
      {.name = "-flags", .count = OneOrMore, .choices = enum_values<ConfigPartitionFlag>()});
  p.add_argument({.name = "-filesystem", .choices = enum_values<ConfigFilesystem>()});
}

std::shared_ptr<PartitionData> PartitionParser::string_to_partition_data(
    std::string_view string) const {
  const ParsedArguments args = arguments_parser_.parse_args(split_at_blanks(string));

  std::optional<std::vector<ConfigPartitionFlag>> flags;
  // An absent list and an empty one both leave the flags unset.
  if (auto words = args.texts("flags"); words && !words->empty()) {
    flags.emplace();
    for (const auto& word : *words)
      flags->push_back(from_value<ConfigPartitionFlag>(word));
  }
  std::optional<ConfigPartitionType> partition_type;
  if (auto word = args.text("type"); word && !word->empty()) {
    partition_type = from_value<ConfigPartitionType>(*word);
  }
  std::optional<ConfigFilesystem> filesystem;
  if (auto word = args.text("filesystem"); word && !word->empty()) {
    filesystem = from_value<ConfigFilesystem>(*word);
  }
  std::optional<SizeData> size;
  if (auto words = args.texts("size"); words && !words->empty()) {
    // SizeData records a bad expression instead of throwing, so it has to be asked: the words 10
    // and XB give a number but no known unit, and that error is thrown here.
    size.emplace(*words);
    if (!size->is_valid())
      throw ConfigException(*size->error());
  }
  std::optional<Mountpoint> mountpoint;
  if (auto text = args.text("mountpoint"); text && !text->empty())
    mountpoint.emplace(*text);

  // An empty path or label is passed on as given, whereas an empty mountpoint was left unset
  // above. Missing options become an empty list.
  return std::make_shared<PartitionData>(PartitionDataArgs{
      .path = args.text("path"),
      .label = args.text("label"),
      .size = std::move(size),
      .to_format = args.flag("format"),
      .mountpoint = std::move(mountpoint),
      .options = args.texts("options").value_or(std::vector<std::string>{}),
      .dump_value = args.integer("dump_value"),
      .pass_value = args.integer("pass_value"),
      .partition_type = partition_type,
      .filesystem = filesystem,
      .flags = std::move(flags),
  });
}

}  // namespace tevra_installer
