#pragma once

#include <memory>

#include "core/disk/config/structures.h"

namespace tevra_installer {

// The record of one block of a layout text: it knows its block, so that the
// errors of its validation name it.
class ItemData {
 public:
  ItemData() = default;
  virtual ~ItemData() = default;

  const std::shared_ptr<BlockData>& block_data() const { return block_data_; }
  void set_block_data(std::shared_ptr<BlockData> block_data) {
    block_data_ = std::move(block_data);
  }

  // The error of the last failed validation; a later success keeps it.
  const std::shared_ptr<ConfigError>& error() const { return error_; }

  // True when the item is consistent; otherwise false with a new error.
  virtual bool validate() { return false; }

 protected:
  // Stores a new error about this item's block (or the given one) and
  // returns false.
  bool fail(DeferredText message);
  bool fail(DeferredText message, std::shared_ptr<BlockData> block);

  std::shared_ptr<ConfigError> error_;

 private:
  std::shared_ptr<BlockData> block_data_;
};

}  // namespace tevra_installer
