#include "core/disk/config/parser.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/disk/config/structures.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

struct Block {
  BlockType type;
  std::vector<std::string> words;
};

bool is_comment(std::string_view line) {
  const std::string stripped = strip(line);
  return !stripped.empty() && stripped.front() == '#';
}

}  // namespace

std::shared_ptr<LayoutConfig> ConfigParser::parse_text(std::string_view text) const {
  std::vector<Block> blocks;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos)
      line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (is_comment(line))
      continue;
    for (auto& word : split_whitespace(line)) {
      if (auto keyword = find_by_value<BlockType>(word)) {
        blocks.push_back({*keyword, {}});
      } else if (blocks.empty()) {
        throw ConfigException(
            {deferredtr("Unexpected text before the first block: {text}"), {{"text", word}}});
      } else {
        blocks.back().words.push_back(std::move(word));
      }
    }
  }

  auto config = std::make_shared<LayoutConfig>();
  std::shared_ptr<DeviceData> device;
  for (const auto& block : blocks) {
    auto block_data = std::make_shared<BlockData>(block.type, join(block.words, " "));
    // A block parser's error does not know its block; the user has to see it.
    try {
      if (block.type == BlockType::Disk) {
        device = device_parser_.string_to_device_data(*block_data->arguments());
        device->set_block_data(block_data);
        config->devices_data().push_back(device);
        continue;
      }
      if (!device) {
        throw ConfigException({deferredtr("A layout text must begin with a \"-disk\" block")});
      }
      auto partition = partition_parser_.string_to_partition_data(*block_data->arguments());
      partition->set_block_data(block_data);
      device->partitions_data().push_back(std::move(partition));
    } catch (const ConfigException& e) {
      if (e.block_data())
        throw;
      throw ConfigException(e.message_text(), block_data, e.code());
    }
  }
  return config;
}

}  // namespace tevra_installer
