#include "core/icu_functions.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace tevra_installer {
namespace {

constexpr const char* kLibrary = "libtevra_installer_icu.so.0";
constexpr const char* kEntry = "tevra_installer_icu_functions";

// The library is installed, and built, next to the core: it is looked for
// there first, so that a core found through its own path never loads another
// build's; then where the loader looks for the core's own libraries.
void* open_library() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&icu_functions), &info) && info.dli_fname) {
    const auto beside = std::filesystem::path(info.dli_fname).parent_path() / kLibrary;
    if (void* handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
      return handle;
  }
  return ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
}

const IcuFunctions& load() {
  void* handle = open_library();
  if (!handle)
    throw std::runtime_error(std::string("Cannot load ") + kLibrary + ": " + ::dlerror());
  using Entry = const IcuFunctions* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
  if (!entry)
    throw std::runtime_error(std::string(kLibrary) + " has no " + kEntry);
  return *entry();
}

}  // namespace

const IcuFunctions& icu_functions() {
  static const IcuFunctions& functions = load();
  return functions;
}

}  // namespace tevra_installer
