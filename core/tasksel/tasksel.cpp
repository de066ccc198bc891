// The task list of the task list generator: reading the task description,
// writing "tasks.yaml", and the run as a whole.
#include "core/tasksel/tasksel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "core/file_io.h"
#include "core/tasksel/text.h"
#include "core/tasksel/workers.h"
#include "core/text_scan.h"
#include "core/text_utils.h"

namespace tevra_installer::tasksel {

// --- Text helpers ------------------------------------------------------------------

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, separator, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::size_t count_pieces(std::string_view text, std::string_view separator) {
  std::size_t count = 1;
  for (std::size_t at = 0; (at = text.find(separator, at)) != std::string_view::npos;
       at += separator.size()) {
    ++count;
  }
  return count;
}

std::string join_views(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i)
      text.append(separator);
    text.append(pieces[i]);
  }
  return text;
}

namespace {

std::string normalise_line_ends(std::string text) {
  if (text.find('\r') == std::string::npos)
    return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    }
  }
  return out;
}

}  // namespace

namespace {

// Unmaps a file mapping.
struct Unmap {
  std::size_t size;
  void operator()(void* address) const { ::munmap(address, size); }
};

constexpr std::size_t huge_page = 2 << 20;
// A file is read in parts at once from about this size on.
constexpr std::size_t large_file = 4 << 20;

// Reads size bytes of a file into memory backed by huge pages, in parts at
// once: faulting in the pages of an index of tens of megabytes costs more
// than reading it, and the many lookups of names in its text then miss the
// address cache less.
std::string_view read_large_file(int fd, std::size_t size, std::shared_ptr<void>& pages) {
  const std::size_t room = (size + huge_page - 1) / huge_page * huge_page;
  void* address = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(), "mmap");
  pages = std::shared_ptr<void>(address, Unmap{room});
  ::madvise(address, room, MADV_HUGEPAGE);
  auto* bytes = static_cast<char*>(address);
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::clamp<std::size_t>(size / large_file, 1, processors);
  in_parallel(parts, [&](std::size_t i) {
    std::size_t at = size / parts * i;
    const std::size_t end = i + 1 == parts ? size : size / parts * (i + 1);
    while (at < end) {
      const ssize_t got = ::pread(fd, bytes + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        throw std::system_error(errno, std::generic_category(), "read");
      // The file grew shorter while it was read.
      if (got == 0)
        throw std::system_error(EIO, std::generic_category(), "read");
      at += static_cast<std::size_t>(got);
    }
  });
  return {bytes, size};
}

// The bytes of a regular file, read as read_large_file reads them or, for a
// smaller one, mapped read-only. Leaves pages empty for a file that is neither
// (an empty one, a pipe).
std::string_view file_bytes(int fd, std::shared_ptr<void>& pages) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
    return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size >= large_file)
    return read_large_file(fd, size, pages);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (address == MAP_FAILED)
    return {};
  pages = std::shared_ptr<void>(address, Unmap{size});
  return {static_cast<const char*>(address), size};
}

// Whether the bytes are UTF-8, and whether they hold a carriage return, in one
// pass: an index is tens of megabytes, and reading it from memory once for
// both costs half as much as reading it twice.
struct TextCheck {
  bool utf8 = true;
  bool carriage_return = false;
};

TextCheck check_text(std::string_view bytes) {
  // Sixteen bytes a lane, four lanes a step: the compiler keeps them in vector
  // registers, and a step of plain ASCII costs a handful of instructions.
  using Lane = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t step = 4 * sizeof(Lane);
  // The bits of a lane (or of a lane of comparison results) in one word.
  auto any = [](auto lane) {
    static_assert(sizeof lane == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &lane, sizeof halves);
    return halves[0] | halves[1];
  };
  TextCheck check;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos >= step) {
      Lane lanes[4];
      std::memcpy(lanes, bytes.data() + pos, step);
      const Lane all = lanes[0] | lanes[1] | lanes[2] | lanes[3];
      if ((any(all) & 0x8080808080808080ULL) == 0) {
        const auto cr =
            (lanes[0] == '\r') | (lanes[1] == '\r') | (lanes[2] == '\r') | (lanes[3] == '\r');
        check.carriage_return |= any(cr) != 0;
        pos += step;
        continue;
      }
    }
    // A step with other bytes, or the tail, byte by byte.
    const std::size_t stop = std::min(bytes.size(), pos + step);
    while (pos < stop) {
      const auto lead = static_cast<unsigned char>(bytes[pos]);
      if (lead < 0x80) {
        check.carriage_return |= lead == '\r';
        ++pos;
        continue;
      }
      // The sequence the lead byte announces, checked by the common validator.
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (!is_valid_utf8(bytes.substr(pos, length)))
        return {.utf8 = false};
      pos += length;
    }
  }
  return check;
}

// check_text over a large text in parts at once: several processors share
// the reading.
TextCheck check_text_in_parts(std::string_view bytes) {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::clamp<std::size_t>(bytes.size() / large_file, 1, processors);
  // A sequence starts at every ASCII byte: the parts meet at one.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t cut = std::max(start, bytes.size() / parts * i);
    while (cut < bytes.size() && static_cast<unsigned char>(bytes[cut]) >= 0x80)
      ++cut;
    pieces.push_back(bytes.substr(start, cut - start));
    start = cut;
  }
  pieces.push_back(bytes.substr(start));
  std::vector<TextCheck> checks(pieces.size());
  in_parallel(pieces.size(), [&](std::size_t i) { checks[i] = check_text(pieces[i]); });
  TextCheck check;
  for (const auto& part : checks) {
    check.utf8 = check.utf8 && part.utf8;
    check.carriage_return = check.carriage_return || part.carriage_return;
  }
  return check;
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without white space at its ends, as strip gives it, but as a view
// into the text where its ends are plain ASCII.
std::optional<std::string_view> stripped_in_place(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back()))
    text.remove_suffix(1);
  auto printable = [](char c) { return c > ' ' && c < 0x7f; };
  if (text.empty() || (printable(text.front()) && printable(text.back())))
    return text;
  return std::nullopt;
}

}  // namespace

TextFile::TextFile(const std::filesystem::path& file) {
  std::string_view bytes;
  try {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
      throw std::system_error(errno, std::generic_category(), file.string());
    bytes = file_bytes(fd.get(), mapping_);
    if (!mapping_) {
      copy_ = read_all(fd.get(), file.string());
      bytes = copy_;
    }
  } catch (const std::system_error& e) {
    throw GeneratorError("Cannot read " + file.string() + ": " + e.code().message());
  }
  const TextCheck check = check_text_in_parts(bytes);
  if (!check.utf8)
    throw GeneratorError(file.string() + " is not UTF-8 text");
  if (!check.carriage_return) {
    if (auto text = stripped_in_place(bytes)) {
      text_ = *text;
      return;
    }
  }
  copy_ = strip(normalise_line_ends(std::string(bytes)));
  mapping_.reset();
  text_ = copy_;
}

std::string read_generator_text(const std::filesystem::path& file) {
  return std::string(TextFile(file).text());
}

// --- Task description -------------------------------------------------------------

namespace {

// The type a YAML 1.1 reader gives a plain scalar, as far as telling text
// from other values goes: null, bool, int, float, timestamp, merge and value
// keys. Each form is a left-to-right scan, so a value of any length is
// checked in linear time and without recursion.

bool digit_or_underscore(char c) {
  return is_ascii_digit(c) || c == '_';
}

bool is_blank_or_tab(char c) {
  return c == ' ' || c == '\t';
}

bool is_word_value(std::string_view s) {
  static constexpr std::string_view words[] = {
      "~",    "null",  "Null",  "NULL",  "yes", "Yes", "YES", "no",  "No",  "NO",  "true", "True",
      "TRUE", "false", "False", "FALSE", "on",  "On",  "ON",  "off", "Off", "OFF", "<<",   "="};
  return std::find(std::begin(words), std::end(words), s) != std::end(words);
}

// ":" and a base-60 digit pair ([0-5]?[0-9]), once or more.
bool take_sexagesimal_parts(TextScan& scan, std::string_view s) {
  bool any = false;
  while (scan.take_char(':')) {
    const std::size_t from = scan.pos();
    if (!scan.take(is_ascii_digit, 1, 2) || (scan.pos() - from == 2 && s[from] > '5'))
      return false;
    any = true;
  }
  return any;
}

// [eE][-+][0-9]+, when an exponent follows.
bool take_exponent(TextScan& scan) {
  if (!scan.take_one_of("eE"))
    return true;
  return scan.take_one_of("-+") && scan.take(is_ascii_digit);
}

bool is_int_value(std::string_view s) {
  const auto prefixed = [&](std::string_view prefix, auto digit) {
    TextScan scan(s);
    scan.take_one_of("-+");
    return scan.take_text(prefix) && scan.take(digit) && scan.at_end();
  };
  if (prefixed("0b", [](char c) { return c == '0' || c == '1' || c == '_'; }) ||
      prefixed("0x",
               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '_'; }) ||
      prefixed("0", [](char c) { return (c >= '0' && c <= '7') || c == '_'; }))
    return true;
  TextScan scan(s);
  scan.take_one_of("-+");
  if (scan.take_char('0'))
    return scan.at_end();
  if (!scan.take([](char c) { return c >= '1' && c <= '9'; }, 1, 1))
    return false;
  scan.take(digit_or_underscore, 0);
  return scan.at_end() || (take_sexagesimal_parts(scan, s) && scan.at_end());
}

bool is_float_value(std::string_view s) {
  TextScan scan(s);
  scan.take_one_of("-+");
  if (scan.take_text(".inf") || scan.take_text(".Inf") || scan.take_text(".INF"))
    return scan.at_end();
  if (scan.pos() == 0 && scan.take_char('.')) {
    if (scan.take_text("nan") || scan.take_text("NaN") || scan.take_text("NAN"))
      return scan.at_end();
    return scan.take(digit_or_underscore) && take_exponent(scan) && scan.at_end();
  }
  if (!scan.take(is_ascii_digit, 1, 1))
    return false;
  scan.take(digit_or_underscore, 0);
  if (scan.peek() == ':')
    return take_sexagesimal_parts(scan, s) && scan.take_char('.') &&
           scan.take(digit_or_underscore, 0) && scan.at_end();
  return scan.take_char('.') && scan.take(digit_or_underscore, 0) && take_exponent(scan) &&
         scan.at_end();
}

bool is_timestamp_value(std::string_view s) {
  TextScan scan(s);
  if (!scan.take(is_ascii_digit, 4, 4) || !scan.take_char('-'))
    return false;
  const std::size_t month = scan.pos();
  if (!scan.take(is_ascii_digit, 1, 2) || !scan.take_char('-'))
    return false;
  const std::size_t day = scan.pos();
  if (!scan.take(is_ascii_digit, 1, 2))
    return false;
  if (scan.at_end())
    return day - month == 3 && scan.pos() - day == 2;
  if (!scan.take_one_of("Tt") && !scan.take(is_blank_or_tab))
    return false;
  if (!scan.take(is_ascii_digit, 1, 2) || !scan.take_char(':') ||
      !scan.take(is_ascii_digit, 2, 2) || !scan.take_char(':') || !scan.take(is_ascii_digit, 2, 2))
    return false;
  if (scan.take_char('.'))
    scan.take(is_ascii_digit, 0);
  const std::size_t before_blanks = scan.pos();
  scan.take(is_blank_or_tab, 0);
  if (scan.at_end())
    return scan.pos() == before_blanks;
  if (scan.take_char('Z'))
    return scan.at_end();
  if (!scan.take_one_of("-+") || !scan.take(is_ascii_digit, 1, 2))
    return false;
  if (scan.take_char(':') && !scan.take(is_ascii_digit, 2, 2))
    return false;
  return scan.at_end();
}

}  // namespace

bool plain_scalar_is_text(std::string_view s) {
  return !s.empty() && !is_word_value(s) && !is_int_value(s) && !is_float_value(s) &&
         !is_timestamp_value(s);
}

namespace {

bool is_text(const YAML::Node& node) {
  if (!node.IsScalar())
    return false;
  // "!" marks a quoted scalar, "?" a plain one whose type is resolved.
  return node.Tag() != "?" || plain_scalar_is_text(node.Scalar());
}

// The parsed stanza; the stanza number names it in errors.
YAML::Node parse_stanza(std::string_view text, std::size_t number) {
  YAML::Node stanza;
  try {
    stanza = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw GeneratorError("Task stanza " + std::to_string(number) + ": " + e.what());
  }
  if (!stanza.IsMap())
    throw GeneratorError("Task stanza " + std::to_string(number) + " is not a mapping");
  return stanza;
}

// The value of a key; the last one where a key comes twice, as where a line of
// blanks joined two stanzas into one.
std::optional<YAML::Node> value_of(const YAML::Node& stanza, std::string_view key) {
  std::optional<YAML::Node> value;
  for (const auto& pair : stanza) {
    if (pair.first.IsScalar() && pair.first.Scalar() == key)
      value.emplace(pair.second);  // a Node's assignment would write into the tree
  }
  return value;
}

YAML::Node required(const YAML::Node& stanza, const char* key, std::size_t number) {
  std::optional<YAML::Node> value = value_of(stanza, key);
  if (!value)
    throw GeneratorError("Task stanza " + std::to_string(number) + " has no " + key);
  return *value;
}

// Show, Mark and Enable by the value of Test-new-install.
struct Flags {
  const char* test;
  const char* show;
  const char* mark;
  const char* enable;
};
constexpr Flags flag_table[] = {
    {"install install", "no", "yes", "yes"},
    {"mark mark", "yes", "yes", "yes"},
    {"show show", "yes", "yes", "yes"},
    {"install show", "yes", "yes", "no"},
};

void set_descriptions(TaskEntry& entry, const YAML::Node& description, std::size_t number) {
  if (!is_text(description) || description.Scalar().find('-') == std::string::npos)
    throw GeneratorError("Task stanza " + std::to_string(number) +
                         ": Description must be a text holding \"-\"");
  const auto parts = split_all(description.Scalar(), "-");
  entry.description = strip(parts[0]);
  entry.long_description = strip(parts[1]);
}

// The Packages text; empty when missing or without a value.
std::string packages_text(const YAML::Node& stanza, std::size_t number) {
  std::optional<YAML::Node> packages = value_of(stanza, "Packages");
  if (!packages || packages->IsNull())
    return "";
  if (!is_text(*packages))
    throw GeneratorError("Task stanza " + std::to_string(number) +
                         ": Packages must be a text of package names");
  return packages->Scalar();
}

void set_flags(TaskEntry& entry, const YAML::Node& test) {
  if (!is_text(test))
    return;
  for (const auto& row : flag_table) {
    if (test.Scalar() == row.test) {
      entry.show = row.show;
      entry.mark = row.mark;
      entry.enable = row.enable;
    }
  }
}

}  // namespace

namespace {

// One stanza of a task description: its text parsed, or the error the parse
// gave, to be raised where the stanza's turn comes.
struct ParsedStanza {
  YAML::Node node;
  std::exception_ptr error;
};

std::vector<ParsedStanza> parse_stanzas(std::string_view description) {
  // A continuation line (a line feed and a blank) becomes " - " and its text,
  // folded into the value above it.
  const std::string prepared = join_views(split_all(description, "\n "), "\n - ");
  std::vector<ParsedStanza> stanzas;
  for (auto text : split_all(prepared, "\n\n")) {
    ParsedStanza& stanza = stanzas.emplace_back();
    try {
      stanza.node = parse_stanza(text, stanzas.size());
    } catch (const GeneratorError&) {
      stanza.error = std::current_exception();
    }
  }
  return stanzas;
}

// For each stanza, whether no later stanza names its task: its packages are
// then the task's own once it is resolved. Stanzas from the first one that
// cannot be read on are never resolved.
std::vector<bool> last_of_their_task(const std::vector<ParsedStanza>& stanzas) {
  std::vector<std::optional<std::string>> names;
  for (const auto& parsed : stanzas) {
    if (parsed.error)
      break;
    auto task = value_of(parsed.node, "Task");
    if (!task || !task->IsScalar())
      break;
    names.push_back(task->Scalar());
  }
  std::vector<bool> last(stanzas.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i)
    last[i] = std::find(names.begin() + i + 1, names.end(), names[i]) == names.end();
  return last;
}

// Told of the tasks whose stanza no later one replaces: each package as it is
// accepted, and the task once it is final.
struct TaskWatch {
  std::function<void(const std::string& task, std::string_view package)> accepted;
  std::function<void(const TaskTable::value_type& task)> done;
};

TaskTable resolve_tasks(const std::vector<ParsedStanza>& stanzas, const PackageTables& tables,
                        bool use_apt, DependsList& depends, WhiteList& white_list,
                        const TaskWatch& watch = {}) {
  const std::vector<bool> last = watch.done ? last_of_their_task(stanzas) : std::vector<bool>();
  TaskTable tasks;
  std::size_t number = 0;
  for (const auto& parsed : stanzas) {
    ++number;
    if (parsed.error)
      std::rethrow_exception(parsed.error);
    const YAML::Node& stanza = parsed.node;
    const YAML::Node task = required(stanza, "Task", number);
    if (!task.IsScalar())
      throw GeneratorError("Task stanza " + std::to_string(number) + ": Task must be a name");
    auto& slot = *tasks.insert_or_assign(task.Scalar(), TaskEntry{}).first;
    TaskEntry& entry = slot.second;
    set_descriptions(entry, required(stanza, "Description", number), number);
    const std::string packages = packages_text(stanza, number);
    if (!packages.empty()) {
      entry.packages.emplace();
      for (auto name : split_all(packages, " ")) {
        if (!bdeps(tables, use_apt, depends, white_list, name))
          continue;
        entry.packages->emplace_back(name);
        if (watch.accepted && last[number - 1])
          watch.accepted(slot.first, name);
      }
      set_flags(entry, required(stanza, "Test-new-install", number));
    }
    if (watch.done && last[number - 1])
      watch.done(slot);
  }
  return tasks;
}

}  // namespace

TaskTable read_tasks(std::string_view description, const PackageTables& tables, bool use_apt,
                     DependsList& depends, WhiteList& white_list) {
  return resolve_tasks(parse_stanzas(description), tables, use_apt, depends, white_list);
}

// --- Task list file -------------------------------------------------------------------

namespace {

bool is_plain_safe(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front())) || s.back() == ' ')
    return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view(" _.,/()+-").find(c) == std::string_view::npos)
      return false;
  }
  return plain_scalar_is_text(s);
}

bool is_printable_ascii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e)
      return false;
  }
  return true;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Decodes the code point at pos of valid UTF-8 and moves pos past it.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? c : c & (0x7F >> length);
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += length;
  return cp;
}

std::string escaped(char32_t cp) {
  switch (cp) {
    case 0:
      return "\\0";
    case 0x07:
      return "\\a";
    case 0x08:
      return "\\b";
    case 0x09:
      return "\\t";
    case 0x0A:
      return "\\n";
    case 0x0B:
      return "\\v";
    case 0x0C:
      return "\\f";
    case 0x0D:
      return "\\r";
    case 0x1B:
      return "\\e";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case 0x85:
      return "\\N";
    case 0xA0:
      return "\\_";
    case 0x2028:
      return "\\L";
    case 0x2029:
      return "\\P";
  }
  if (cp >= 0x20 && cp <= 0x7E)
    return std::string(1, static_cast<char>(cp));
  char buffer[12];
  if (cp <= 0xFF)
    std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(cp));
  else if (cp <= 0xFFFF)
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
  else
    std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(cp));
  return buffer;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();)
    out += escaped(next_code_point(s, pos));
  return out + "\"";
}

// A scalar that any YAML reader reads back as this very text, in ASCII.
std::string scalar(std::string_view s) {
  if (is_plain_safe(s))
    return std::string(s);
  if (is_printable_ascii(s))
    return single_quoted(s);
  return double_quoted(s);
}

}  // namespace

namespace {

// The lines of one task in the task list.
std::string task_lines(const std::string& name, const TaskEntry& entry) {
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) {
    out.append("  ").append(key).append(": ").append(value).append("\n");
  };
  const std::string key = scalar(name);
  // A YAML reader takes an implicit key of at most 1024 characters, the
  // separator included; a longer one must be an explicit "? " key.
  if (key.size() + 1 > 1024)
    out.append("? ").append(key).append("\n:\n");
  else
    out.append(key).append(":\n");
  line("Description", scalar(entry.description));
  if (entry.enable)
    line("Enable", scalar(*entry.enable));
  line("LongDescription", scalar(entry.long_description));
  if (entry.mark)
    line("Mark", scalar(*entry.mark));
  if (entry.packages && entry.packages->empty())
    line("Packages", "[]");
  if (entry.packages && !entry.packages->empty()) {
    out.append("  Packages:\n");
    for (const auto& package : *entry.packages)
      out.append("  - ").append(scalar(package)).append("\n");
  }
  if (entry.show)
    line("Show", scalar(*entry.show));
  return out;
}

}  // namespace

std::string task_list_yaml(const TaskTable& tasks) {
  std::string out;
  for (const auto& [name, entry] : tasks)
    out += task_lines(name, entry);
  return out.empty() ? "{}\n" : out;
}

// --- The run ----------------------------------------------------------------------------

namespace {

// The task list written to a temporary file beside its place and synced, then
// put in its place by commit(). A list never put in place is removed again.
class TaskListFile {
 public:
  TaskListFile(const std::filesystem::path& file, const std::string& text)
      : file_(file),
        temporary_((file.parent_path() / (file.filename().string() + ".XXXXXX")).string()) {
    try {
      FileDescriptor fd(::mkstemp(temporary_.data()));
      if (!fd)
        throw std::system_error(errno, std::generic_category(), temporary_);
      created_ = true;
      if (::fchmod(fd.get(), 0644) != 0)
        throw std::system_error(errno, std::generic_category(), temporary_);
      write_all(fd.get(), text, temporary_);
      if (::fsync(fd.get()) != 0)
        throw std::system_error(errno, std::generic_category(), temporary_);
    } catch (const std::system_error& e) {
      remove();
      throw GeneratorError("Cannot write " + file_.string() + ": " + e.what());
    }
  }
  TaskListFile(TaskListFile&& other) noexcept
      : file_(std::move(other.file_)),
        temporary_(std::move(other.temporary_)),
        created_(std::exchange(other.created_, false)) {}
  TaskListFile& operator=(TaskListFile&&) = delete;
  ~TaskListFile() { remove(); }

  void commit() {
    if (::rename(temporary_.c_str(), file_.c_str()) != 0) {
      const std::system_error e(errno, std::generic_category(), file_.string());
      remove();
      throw GeneratorError("Cannot write " + file_.string() + ": " + e.what());
    }
    created_ = false;
  }

 private:
  void remove() {
    if (std::exchange(created_, false))
      ::unlink(temporary_.c_str());
  }

  std::filesystem::path file_;
  std::string temporary_;
  bool created_ = false;
};

// Task name -> description.
using Descriptions = std::vector<std::pair<std::string, std::string>>;

// Task lines that a YAML reader would not give back as written fail the run
// here, not the installer that reads the list later. The lines of each task
// are a mapping of their own, and the list is theirs one after another: the
// tasks' lines are read back each on their own while the other tasks are
// resolved.
void check_reads_back(const std::string& text, const Descriptions& tasks) {
  YAML::Node list;
  try {
    list = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw GeneratorError(std::string("The task list written does not read back: ") + e.what());
  }
  bool same = list.IsMap() && list.size() == tasks.size();
  for (auto it = list.begin(); same && it != list.end(); ++it) {
    const std::string name = it->first.Scalar();
    const auto task = std::find_if(tasks.begin(), tasks.end(),
                                   [&](const auto& task) { return task.first == name; });
    same = task != tasks.end() && it->second["Description"].Scalar() == task->second;
  }
  if (!same)
    throw GeneratorError("The task list written does not read back as the tasks it holds");
}

// The lines of final tasks, handed to a thread that reads them back.
class LinesToReadBack {
 public:
  struct Lines {
    std::shared_ptr<const std::string> text;
    Descriptions task;
  };
  void add(const TaskTable::value_type& task) {
    auto text = std::make_shared<const std::string>(task_lines(task.first, task.second));
    made_.insert_or_assign(task.first, text);
    Lines lines{std::move(text), {{task.first, task.second.description}}};
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(lines));
    changed_.notify_all();
  }
  // The task list as task_list_yaml() writes it, from the lines made for the
  // tasks added (the list is those lines in the order of the tasks).
  std::string task_list(const TaskTable& tasks) const {
    std::string out;
    for (const auto& task : tasks) {
      auto made = made_.find(task.first);
      out += made != made_.end() ? *made->second : task_lines(task.first, task.second);
    }
    return out.empty() ? "{}\n" : out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The next lines; none once closed and all taken.
  std::optional<Lines> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty())
      return std::nullopt;
    Lines lines = std::move(waiting_.front());
    waiting_.pop_front();
    return lines;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Lines> waiting_;
  bool closed_ = false;
  // The lines made for each task; only the resolving thread touches them.
  std::map<std::string, std::shared_ptr<const std::string>> made_;
};

// ['a', 'b'], written into one text: a closure has tens of thousands of names.
std::string list_text(const std::vector<std::string_view>& names) {
  std::size_t size = 2;
  for (const auto& name : names)
    size += name.size() + 4;
  std::string text;
  text.reserve(size);
  text += '[';
  for (const auto& name : names) {
    if (text.size() > 1)
      text += ", ";
    const bool doubled =
        name.find('\'') != std::string::npos && name.find('"') == std::string::npos;
    const char quote = doubled ? '"' : '\'';
    text += quote;
    for (char c : name) {
      if (c == '\\' || c == quote)
        text += '\\';
      text += c;
    }
    text += quote;
  }
  text += ']';
  return text;
}

}  // namespace

std::vector<std::filesystem::path> repo_files(const std::filesystem::path& mirror) {
  std::vector<std::filesystem::path> files;
  for (const char* component : {"contrib", "main", "non-free"}) {
    files.push_back(mirror / "dists" / codename / component / ("binary-" + std::string(arch)) /
                    "Packages");
  }
  return files;
}

namespace {

// The packages of the tasks whose closure is printed, handed from the task
// resolution to the closure's as they are accepted: the two resolutions then
// run side by side, the closure a few packages behind.
class SelectedTasks {
 public:
  // A package accepted for a task that no later stanza replaces.
  void accept(const std::string& task, std::string_view package) {
    if (!selected(task))
      return;
    // Handed over a few at a time: waking the closure for each would cost
    // more than resolving it.
    waiting_.emplace_back(package);
    if (waiting_.size() >= 32)
      hand_over(task, false, false);
  }
  // The task is final.
  void done(const std::string& task, const TaskEntry& entry) {
    if (selected(task))
      hand_over(task, true, entry.packages.has_value());
  }
  // No more tasks come.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Calls f with each package of the task as it comes; false for a task that
  // has no packages or never comes.
  template <typename F>
  bool each_package(std::string_view name, F&& f) {
    std::size_t next = 0;
    while (true) {
      std::vector<std::string> packages;
      bool done = false;
      bool with_packages = false;
      {
        std::unique_lock lock(mutex_);
        const Stream* stream = nullptr;
        changed_.wait(lock, [&] {
          auto found = streams_.find(std::string(name));
          stream = found == streams_.end() ? nullptr : &found->second;
          return closed_ || (stream && (stream->done || stream->packages.size() > next));
        });
        if (!stream)
          return false;
        packages.assign(stream->packages.begin() + static_cast<std::ptrdiff_t>(next),
                        stream->packages.end());
        next = stream->packages.size();
        done = stream->done;
        with_packages = stream->with_packages;
        if (!done && packages.empty())
          return false;  // closed while the task was resolved
      }
      for (const auto& package : packages)
        f(package);
      if (done)
        return with_packages;
    }
  }

 private:
  struct Stream {
    std::vector<std::string> packages;
    bool done = false;
    bool with_packages = false;
  };

  static bool selected(const std::string& task) {
    return std::find(selected_tasks.begin(), selected_tasks.end(), task) != selected_tasks.end();
  }

  void hand_over(const std::string& task, bool done, bool with_packages) {
    std::lock_guard lock(mutex_);
    Stream& stream = streams_[task];
    std::move(waiting_.begin(), waiting_.end(), std::back_inserter(stream.packages));
    waiting_.clear();
    stream.done = done;
    stream.with_packages = with_packages;
    changed_.notify_all();
  }

  // Packages accepted but not handed over yet; only the resolving thread
  // touches them.
  std::vector<std::string> waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Stream> streams_;
  bool closed_ = false;
};

// The closure of selected_tasks as printed.
// Lists for resolving tasks against the tables. The closure of a mirror's
// tasks chooses about a quarter of its packages and meets virtual packages of
// about a third as many: room for them up front spares the lists their growing.
std::pair<DependsList, WhiteList> resolution_lists(const PackageTables& tables) {
  std::pair<DependsList, WhiteList> lists;
  lists.first.reserve(tables.repo.size() / 4);
  lists.second.reserve(tables.repo.size() / 3);
  return lists;
}

std::string closure_text(SelectedTasks& tasks, const PackageTables& tables, bool use_apt) {
  auto [closure, closure_white_list] = resolution_lists(tables);
  for (auto name : selected_tasks) {
    const bool with_packages = tasks.each_package(name, [&](const std::string& package) {
      bdeps(tables, use_apt, closure, closure_white_list, package);
    });
    if (!with_packages)
      throw GeneratorError("Task " + std::string(name) + " has no packages to resolve");
  }
  return list_text(closure.names());
}

}  // namespace

void run_generator(const GeneratorOptions& options, std::ostream& out) {
  // Threads for reading the indexes start in the background.
  Workers::shared().prepare(std::thread::hardware_concurrency());
  const bool use_apt = options.use_apt.value_or(true) && init_version_library();
  // The description is read and parsed while the indexes are: neither needs
  // the other. Its errors still come after theirs.
  auto stanzas = alongside([file = options.work_dir / description_file] {
    return parse_stanzas(read_generator_text(file));
  });
  auto kept_tables = std::make_unique<PackageTables>();
  PackageTables& tables = *kept_tables;
  for (const auto& file : repo_files(options.repo_dir))
    load_repo(file, tables, out);

  // The closure of the selected tasks is resolved, and the lines of each task
  // are read back, while the other tasks are resolved. A failure of the tasks
  // still comes first, then lines that do not read back (the list is then
  // never written), and a failed closure only once the list is written.
  SelectedTasks selected;
  LinesToReadBack lines;
  auto closure = alongside([&] { return closure_text(selected, tables, use_apt); });
  auto read_back = alongside([&] {
    while (auto next = lines.next())
      check_reads_back(*next->text, next->task);
  });
  struct Close {
    SelectedTasks& tasks;
    LinesToReadBack& lines;
    ~Close() {
      tasks.close();
      lines.close();
    }
  };
  TaskTable tasks;
  {
    Close close{selected, lines};
    auto [depends, white_list] = resolution_lists(tables);
    const TaskWatch watch{
        .accepted = [&](const std::string& task,
                        std::string_view package) { selected.accept(task, package); },
        .done =
            [&](const TaskTable::value_type& task) {
              selected.done(task.first, task.second);
              lines.add(task);
            }};
    tasks = resolve_tasks(stanzas.get(), tables, use_apt, depends, white_list, watch);
  }
  // The list is made, written and synced while the last task's lines are read
  // back and the closure ends; it takes its place only once both have.
  const std::string text = lines.task_list(tasks);
  auto written = alongside([&] { return TaskListFile(options.work_dir / task_list_file, text); });
  read_back.get();
  if (tasks.empty())
    check_reads_back(text, {});
  std::exception_ptr closure_error;
  std::string closure_list;
  try {
    closure_list = closure.get();
  } catch (...) {
    closure_error = std::current_exception();
  }
  written.get().commit();
  if (closure_error)
    std::rethrow_exception(closure_error);
  out << closure_list << std::endl;
  if (!options.give_back_tables)
    static_cast<void>(kept_tables.release());
}

}  // namespace tevra_installer::tasksel
