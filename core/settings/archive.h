#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/component.h"

namespace tevra_installer {

// A system archive: a gzip-compressed tar file holding a whole system, which an
// installation from archives unpacks into the target.
class Archive : public Component {
 public:
  // The description also serves as the full description.
  Archive(ComponentId ident, std::string name, std::string desc, bool enabled, bool selected,
          bool visible, std::vector<ComponentId> dependencies, std::string path,
          std::optional<std::int64_t> size);

  // The text form: the archive's path.
  std::string to_string() const override;
  std::unique_ptr<Component> clone() const override;

  std::string path;
  // Unpacked size in bytes, when the configuration gives it.
  std::optional<std::int64_t> size;
};

using ArchivePtr = std::shared_ptr<Archive>;
using ArchiveList = std::vector<ArchivePtr>;

}  // namespace tevra_installer
