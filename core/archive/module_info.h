#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// The firmware files a kernel module names ("amdgpu/navi10_sos.bin"), as
// `modinfo -F firmware` prints them: the "firmware=" entries of its .modinfo
// section, in their order. None when the data is no ELF object whose
// sections can be read (a compressed module, one cut short); an object
// without that section names none. 32- and 64-bit objects of either byte
// order are read, whatever machine this is.
std::optional<std::vector<std::string>> module_firmware(std::string_view module);

}  // namespace tevra_installer
