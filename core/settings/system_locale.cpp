#include "core/settings/system_locale.h"

#include <stdexcept>
#include <utility>

#include "core/logs/logger.h"
#include "core/text_scan.h"
#include "core/text_utils.h"

namespace tevra_installer {

namespace {

// Whether a codeset and/or modifier tail can start at q and reach the end: a
// "." or "@" with at least one character after it, or the end itself.
bool tail_starts_at(const std::string& s, std::size_t q) {
  if (q == s.size())
    return true;
  return (s[q] == '.' || s[q] == '@') && q + 1 < s.size();
}

// Fills codeset and modifier from a tail that tail_starts_at accepted. The
// codeset ends at the first "@" that still has a character after it.
void split_tail(const std::string& s, std::size_t q, Locale& locale) {
  if (q == s.size())
    return;
  if (s[q] == '@') {
    locale.modifier = s.substr(q + 1);
    return;
  }
  std::size_t at = q + 2;
  while (at < s.size() && !(s[at] == '@' && at + 1 < s.size()))
    ++at;
  locale.codeset = s.substr(q + 1, at - q - 1);
  if (at < s.size())
    locale.modifier = s.substr(at + 1);
}

}  // namespace

Locale::Locale(std::string language, std::optional<std::string> territory,
               std::optional<std::string> codeset, std::optional<std::string> modifier)
    : language(std::move(language)),
      territory(std::move(territory)),
      codeset(std::move(codeset)),
      modifier(std::move(modifier)) {}

std::string Locale::language_and_territory() const {
  if (territory && !territory->empty())
    return language + "_" + *territory;
  return language;
}

// The parts are as short as they can be from left to right: the language
// ends at the first place where a territory ("_" and at least one character)
// or a codeset/modifier tail can begin, and the territory ends at the first
// place where such a tail can begin.
std::optional<Locale> Locale::from_string(const std::string& localestr) {
  std::string s = localestr;
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  if (s.find('\n') != std::string::npos)
    return std::nullopt;
  std::size_t p = 0;
  while (!(s[p] == '_' && p + 1 < s.size()) && !tail_starts_at(s, p))
    ++p;
  Locale locale(s.substr(0, p), std::nullopt, std::nullopt);
  std::size_t q = p;
  if (p < s.size() && s[p] == '_') {
    q = p + 2;
    while (!tail_starts_at(s, q))
      ++q;
    locale.territory = s.substr(p + 1, q - p - 1);
  }
  split_tail(s, q, locale);
  return locale;
}

bool is_plain_locale_name(const std::string& name) {
  if (name.size() > kMaxLocaleNameLength)
    return false;
  TextScan scan(name);
  if (!scan.take(is_ascii_letter, 2, 3))
    return false;
  if (scan.take_char('_') && !scan.take(is_ascii_letter, 2, 2))
    return false;
  if (scan.take_one_of(".@") && !scan.take([](char c) {
        return is_ascii_alnum(c) || std::string_view("_.@-").find(c) != std::string_view::npos;
      }))
    return false;
  return scan.at_end();
}

const Locale SystemLocaleSetting::additional_locale("en", "US");

SystemLocaleSetting::SystemLocaleSetting(
    std::vector<std::string> locales, std::string default_locale,
    std::map<std::string, std::vector<std::string>> country_default)
    : locales(std::move(locales)),
      default_locale(std::move(default_locale)),
      country_default(std::move(country_default)),
      selected(std::vector<std::string>{this->default_locale}) {}

std::vector<std::string> SystemLocaleSetting::country_locales(const std::string& country) const {
  auto found = country_default.find(country);
  if (found != country_default.end())
    return found->second;
  return {default_locale};
}

void SystemLocaleSetting::select_default_for_country(const std::string& country) {
  selected = country_locales(country);
}

const std::vector<std::string>& SystemLocaleSetting::present_selection() const {
  if (!selected)
    throw std::logic_error("No system locale is selected");
  return *selected;
}

std::vector<std::string> SystemLocaleSetting::selected_locales_with_codeset() const {
  std::vector<std::string> result;
  for (const auto& name : present_selection())
    result.push_back(name + ".UTF-8");
  return result;
}

std::vector<std::string> SystemLocaleSetting::selected_locales_with_codeset_and_charset() const {
  std::vector<std::string> result;
  for (const auto& name : present_selection())
    result.push_back(name + ".UTF-8 UTF-8");
  return result;
}

bool SystemLocaleSetting::is_valid() const {
  return selected.has_value();
}

void SystemLocaleSetting::log_selected() const {
  Logger::log("Selected system locales are \"" + join(present_selection(), ",") + "\"");
}

}  // namespace tevra_installer
