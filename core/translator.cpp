#include "core/translator.h"

#include <fmt/args.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/icu_functions.h"
#include "core/logs/logger.h"
#include "core/mo_catalog.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDomainFile = "tevra_installer.mo";
constexpr const char* kStartLocale = "en_US";
const std::vector<std::string> exclude_locale_list = {"en_US", "ru_RU"};

// The catalogues found for one locale, most specific first. Empty: the null
// catalogue, which translates nothing.
using Catalogue = std::vector<MoCatalog>;

// GNU gettext's spelling of a codeset in catalogue folder names: letters and
// digits only, lower case, "iso" before a codeset of digits only.
std::string normalized_codeset(const std::string& codeset) {
  std::string out;
  bool only_digits = true;
  for (unsigned char c : codeset) {
    if (!std::isalnum(c))
      continue;
    if (std::isalpha(c))
      only_digits = false;
    out += static_cast<char>(std::tolower(c));
  }
  return only_digits ? "iso" + out : out;
}

// The catalogue folder names GNU gettext tries for a locale, in its order:
// language[_territory][.codeset][@modifier] down to the bare language, with
// the normalized codeset tried after the given one. A name that could leave
// the catalogue folder gives none.
std::vector<std::string> catalogue_locales(const std::string& locale) {
  if (locale.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return {};
  std::size_t pos = locale.find_first_of("_.@");
  const std::string language = locale.substr(0, pos);
  if (language.empty())
    return {};
  std::string territory, codeset, modifier;
  if (pos != std::string::npos && locale[pos] == '_') {
    const std::size_t end = locale.find_first_of(".@", pos + 1);
    territory = locale.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos != std::string::npos && locale[pos] == '.') {
    const std::size_t end = locale.find('@', pos + 1);
    codeset = locale.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos != std::string::npos)
    modifier = locale.substr(pos + 1);

  enum : unsigned { kNormCodeset = 1, kCodeset = 2, kTerritory = 4, kModifier = 8 };
  const std::string norm = codeset.empty() ? "" : normalized_codeset(codeset);
  unsigned mask = 0;
  if (!territory.empty())
    mask |= kTerritory;
  if (!codeset.empty())
    mask |= kCodeset;
  if (!norm.empty() && norm != codeset)
    mask |= kNormCodeset;
  if (!modifier.empty())
    mask |= kModifier;

  std::vector<std::string> names;
  for (int cnt = 15; cnt >= 0; --cnt) {
    const auto parts = static_cast<unsigned>(cnt);
    if ((parts & ~mask) != 0)
      continue;
    if ((parts & kCodeset) && (parts & kNormCodeset))
      continue;
    std::string name = language;
    if (parts & kTerritory)
      name += "_" + territory;
    if (parts & kCodeset)
      name += "." + codeset;
    if (parts & kNormCodeset)
      name += "." + norm;
    if (parts & kModifier)
      name += "@" + modifier;
    names.push_back(std::move(name));
  }
  return names;
}

Catalogue load_from(const fs::path& dir, const std::string& locale) {
  Catalogue catalogue;
  for (const auto& name : catalogue_locales(locale)) {
    const fs::path file = dir / name / "LC_MESSAGES" / kDomainFile;
    std::error_code ec;
    if (!fs::exists(fs::status(file, ec)))
      continue;
    catalogue.push_back(MoCatalog::load(file));
  }
  return catalogue;
}

// Compiled catalogues of the build tree, when the library runs from there.
// Utils then points at the source tree's data folder, which holds only the
// .po sources; the build compiles them into the build tree instead of
// writing next to the sources.
std::optional<fs::path> build_tree_catalogues() {
#ifdef TEVRA_BUILD_TRANSLATIONS_DIR
  if (Utils::runs_from_build_tree())
    return fs::path(TEVRA_BUILD_TRANSLATIONS_DIR);
#endif
  return std::nullopt;
}

// The catalogue folder wins; the build tree is asked only when the folder has
// no catalogue at all for the locale, so that a folder given through
// TEVRA_INSTALLER_DATA_DIR is never mixed with the build's catalogues.
Catalogue load_catalogue(const fs::path& dir, const std::string& locale) {
  Catalogue catalogue = load_from(dir, locale);
  if (catalogue.empty()) {
    if (auto build = build_tree_catalogues(); build && *build != dir) {
      catalogue = load_from(*build, locale);
    }
  }
  return catalogue;
}

struct State {
  std::mutex mutex;
  bool started = false;
  fs::path path;
  std::shared_ptr<const Catalogue> installed;
  // The locale of the catalogue installed last.
  std::string language = kStartLocale;
};

State& state() {
  static State s;
  return s;
}

// The installed catalogue; the first use installs the start-up one. A broken
// start-up catalogue cannot be reported to a translation, which never fails,
// so it is logged and the null catalogue stands in.
std::shared_ptr<const Catalogue> installed_catalogue(fs::path* path = nullptr) {
  State& s = state();
  std::string error;
  std::shared_ptr<const Catalogue> result;
  {
    std::lock_guard lock(s.mutex);
    if (!s.started) {
      s.path = Utils::file_path({"translations"});
      try {
        s.installed = std::make_shared<const Catalogue>(load_catalogue(s.path, kStartLocale));
      } catch (const std::exception& e) {
        s.installed = std::make_shared<const Catalogue>();
        error = e.what();
      }
      s.started = true;
    }
    result = s.installed;
    if (path)
      *path = s.path;
  }
  if (!error.empty()) {
    Logger::log(std::string("Cannot load the message catalogue of ") + kStartLocale + ": " + error);
  }
  return result;
}

void require_known_locale(const std::string& name) {
  if (!icu_functions().is_known_locale(name))
    throw std::invalid_argument("Unknown locale: " + name);
}

}  // namespace

std::string translate(std::string_view text) {
  if (text.empty())
    return std::string();
  try {
    const auto catalogue = installed_catalogue();
    for (const MoCatalog& catalog : *catalogue) {
      if (const std::string* translated = catalog.find(text))
        return *translated;
    }
  } catch (...) {
    // A translation never fails; the text as written is the answer.
  }
  return std::string(text);
}

std::filesystem::path Translator::path() {
  fs::path dir;
  installed_catalogue(&dir);
  return dir;
}

std::string Translator::locale() {
  return kStartLocale;
}

void Translator::change_locale(const std::string& locale) {
  fs::path dir;
  installed_catalogue(&dir);
  // Loaded before the switch: a catalogue that cannot be read leaves the
  // installed one in place.
  auto next = std::make_shared<const Catalogue>(load_catalogue(dir, locale));
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.installed = std::move(next);
  s.language = locale;
}

std::string Translator::current_locale() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.language;
}

std::string Translator::locale_name(const std::string& locale, const std::string& in_locale) {
  require_known_locale(locale);
  require_known_locale(in_locale);
  const bool excluded = std::find(exclude_locale_list.begin(), exclude_locale_list.end(), locale) !=
                        exclude_locale_list.end();
  return icu_functions().locale_name(locale, in_locale, excluded, is_unicode_space);
}

// The time-zone data does not hold any name ICU takes: it turns a name it
// does not hold into the "unknown" zone rather than failing, and accepts
// custom offsets such as "GMT+03:00".
std::string Translator::timezone_name(const std::string& timezone, const std::string& in_locale) {
  if (!icu_functions().is_known_timezone(timezone))
    throw std::invalid_argument("Unknown time zone: " + timezone);
  return TimezoneNames::of_known_language(in_locale)(timezone);
}

namespace {

// The values of a text for formatting; each text among them is shown as
// `show` gives it.
template <typename Show>
fmt::dynamic_format_arg_store<fmt::format_context> format_values(const DeferredText& text,
                                                                 const Show& show) {
  fmt::dynamic_format_arg_store<fmt::format_context> values;
  for (const auto& [name, value] : text.values)
    values.push_back(fmt::arg(name.c_str(), value));
  for (const auto& [name, inner] : text.texts)
    values.push_back(fmt::arg(name.c_str(), show(inner)));
  return values;
}

}  // namespace

std::string translate(const DeferredText& text) {
  // Without values a text is not a format: its braces stay as they are.
  if (text.values.empty() && text.texts.empty())
    return translate(text.text);
  const auto values =
      format_values(text, [](const DeferredText& inner) { return translate(inner); });
  try {
    return fmt::vformat(translate(text.text), values);
  } catch (const fmt::format_error&) {
    return filled(text);
  }
}

std::string filled(const DeferredText& text) {
  const auto values = format_values(text, [](const DeferredText& inner) { return filled(inner); });
  try {
    return fmt::vformat(text.text, values);
  } catch (const fmt::format_error&) {
    return text.text;
  }
}

DeferredText errno_text(int error) {
  // Worded byte for byte as the C library's strerror words them.
  static const std::pair<int, std::string> known[] = {
      {EPERM, deferredtr("Operation not permitted")},
      {ENOENT, deferredtr("No such file or directory")},
      {EIO, deferredtr("Input/output error")},
      {ENOMEM, deferredtr("Cannot allocate memory")},
      {EACCES, deferredtr("Permission denied")},
      {EEXIST, deferredtr("File exists")},
      {ENOTDIR, deferredtr("Not a directory")},
      {EISDIR, deferredtr("Is a directory")},
      {ENFILE, deferredtr("Too many open files in system")},
      {EMFILE, deferredtr("Too many open files")},
      {ENOSPC, deferredtr("No space left on device")},
      {EROFS, deferredtr("Read-only file system")},
      {ENAMETOOLONG, deferredtr("File name too long")},
      {ENOLCK, deferredtr("No locks available")},
      {ELOOP, deferredtr("Too many levels of symbolic links")},
      {EDQUOT, deferredtr("Disk quota exceeded")},
  };
  for (const auto& [number, text] : known) {
    if (number == error)
      return DeferredText{text};
  }
  return DeferredText{std::generic_category().message(error)};
}

TranslatableError::TranslatableError(DeferredText text)
    : std::runtime_error(filled(text)), text_(std::move(text)) {}

DeferredText deferred_message(const std::exception& error) {
  if (const auto* translatable = dynamic_cast<const TranslatableError*>(&error))
    return translatable->text();
  return DeferredText{error.what()};
}

std::string translated_message(const std::exception& error) {
  return translate(deferred_message(error));
}

void TimezoneNames::Deleter::operator()(void* names) const {
  icu_functions().delete_zone_names(names);
}

TimezoneNames::TimezoneNames(const std::string& locale)
    : format_(icu_functions().new_zone_names(locale)) {}

TimezoneNames TimezoneNames::of_known_language(const std::string& locale) {
  require_known_locale(locale);
  return TimezoneNames(locale);
}

TimezoneNames::TimezoneNames(TimezoneNames&&) noexcept = default;
TimezoneNames::~TimezoneNames() = default;

std::string TimezoneNames::operator()(const std::string& zone) const {
  if (!format_)
    return {};
  return icu_functions().zone_name(format_.get(), zone);
}

std::string translate_comments(std::string_view text) {
  constexpr std::string_view marker = "# ";
  std::string result;
  std::vector<std::string_view> block;
  const auto flush = [&] {
    if (block.empty())
      return;
    std::string source;
    for (const std::string_view line : block)
      (source += source.empty() ? "" : "\n") += line.substr(marker.size());
    const std::string translated = translate(source);
    if (translated == source) {
      for (const std::string_view line : block)
        (result += line) += '\n';
    } else {
      std::size_t from = 0;
      while (from <= translated.size()) {
        const std::size_t end = std::min(translated.find('\n', from), translated.size());
        ((result += marker) += std::string_view(translated).substr(from, end - from)) += '\n';
        from = end + 1;
      }
    }
    block.clear();
  };
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      flush();
      result += text.substr(start);
      break;
    }
    const std::string_view line = text.substr(start, newline - start);
    if (line.starts_with(marker)) {
      block.push_back(line);
    } else {
      flush();
      (result += line) += '\n';
    }
    start = newline + 1;
  }
  flush();
  return result;
}

void Translator::reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.started = false;
  s.path.clear();
  s.installed.reset();
  s.language = kStartLocale;
}

}  // namespace tevra_installer
