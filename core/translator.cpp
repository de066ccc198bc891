#include "translator.h"

#include "utils.h"

namespace tevra_installer {

// Catalogue loading is not built yet: every text comes out as written.
std::string translate(std::string_view text) { return std::string(text); }

std::filesystem::path Translator::path() { return Utils::file_path({"translations"}); }
std::string Translator::locale() { return "en_US"; }
void Translator::change_locale(const std::string&) {}
std::string Translator::locale_name(const std::string& locale, const std::string&) { return locale; }
std::string Translator::timezone_name(const std::string& timezone, const std::string&) {
  return timezone;
}

}  // namespace tevra_installer
