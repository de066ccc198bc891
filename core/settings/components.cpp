#include "core/settings/components.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "core/logs/logger.h"

namespace tevra_installer {

std::string qualified_class_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

std::string class_mismatch_message(const std::type_info& expected, const std::type_info& actual) {
  return fmt::format("Expected {} instance, got {} instance", qualified_class_name(expected),
                     qualified_class_name(actual));
}

std::optional<std::string> try_load_components(ComponentsSetting& setting) {
  std::string message;
  try {
    setting.load_components();
    return std::nullopt;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  Logger::log(fmt::format("Loading the components failed: {}", message));
  return message;
}

}  // namespace tevra_installer
