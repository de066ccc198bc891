#include "core/disk/config/item_data.h"

namespace tevra_installer {

bool ItemData::fail(DeferredText message) {
  return fail(std::move(message), block_data_);
}

bool ItemData::fail(DeferredText message, std::shared_ptr<BlockData> block) {
  error_ = std::make_shared<ConfigError>(std::move(message), std::move(block));
  return false;
}

}  // namespace tevra_installer
