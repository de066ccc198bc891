// The package index reader of the task list generator.
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <system_error>
#include <type_traits>

#include "core/file_io.h"
#include "core/tasksel.h"
#include "core/tasksel_text.h"
#include "core/text_utils.h"

namespace tevra_installer::tasksel {
namespace {

// The value of a field line: after the first ": ", up to the next one.
std::string_view line_value(std::string_view line) {
  auto value = line.substr(line.find(": ") + 2);
  return value.substr(0, value.find(": "));
}

// "op version" inside the first parentheses of an item; the version is the
// second blank-separated word, which must be there.
std::pair<std::string_view, std::string_view> relation(std::string_view item,
                                                       std::string_view file) {
  auto inner = item.substr(item.find('(') + 1);
  inner = inner.substr(0, inner.find(')'));
  // The words are cut at every blank, so two blanks in a row make an empty one.
  const auto blank = inner.find(' ');
  if (blank == std::string_view::npos)
    throw GeneratorError(std::string(file) + ": no version after the relation in \"" +
                         std::string(item) + "\"");
  const auto second = inner.substr(blank + 1);
  return {inner.substr(0, blank), second.substr(0, second.find(' '))};
}

// The text before the first " (", or the whole item.
std::string_view before_relation(std::string_view item) {
  return item.substr(0, item.find(" ("));
}

struct StanzaReader {
  const std::string& file;
  PackageTables& tables;
  std::ostream& out;

  PackageRecord record;
  std::optional<std::string_view> name;
  bool field_before_name = false;
  std::vector<std::pair<std::string_view, ProviderRecord>> providers;

  void read_line(std::string_view line);
  void note_field();
  void read_provides(std::string_view value);
  void read_depends(std::string_view value);
  void finish(std::size_t number);
};

void StanzaReader::read_line(std::string_view line) {
  // Most lines of an index are fields the generator does not read: the first
  // letter rules out nearly all of them before any prefix is compared.
  using Text = std::optional<std::string_view> PackageRecord::*;
  auto text_field = [&](std::string_view prefix, Text member) {
    if (!line.starts_with(prefix))
      return false;
    note_field();
    record.*member = line_value(line);
    return true;
  };
  if (line.empty())
    return;
  switch (line.front()) {
    case 'P':
      if (line.starts_with("Package: ")) {
        name = line_value(line);
      } else if (!text_field("Priority: ", &PackageRecord::priority)) {
        if (line.starts_with("Provides: ")) {
          note_field();
          read_provides(line_value(line));
        } else if (line.starts_with("Pre-Depends: ")) {
          note_field();
          read_depends(line_value(line));
        }
      }
      break;
    case 'V':
      text_field("Version: ", &PackageRecord::version);
      break;
    case 'A':
      text_field("Architecture: ", &PackageRecord::arch);
      break;
    case 'S':
      text_field("Source: ", &PackageRecord::source);
      break;
    case 'I':
      text_field("Installed-Size: ", &PackageRecord::isize);
      break;
    case 'D':
      if (line.starts_with("Depends: ")) {
        note_field();
        read_depends(line_value(line));
      }
      break;
    default:
      break;
  }
}

void StanzaReader::note_field() {
  if (!name)
    field_before_name = true;
}

void StanzaReader::read_provides(std::string_view value) {
  auto& provides = record.provides.emplace(tables.memory.get());
  for_each_piece(value, ", ", [&](std::string_view item) {
    std::string_view version;
    std::string_view virtual_name = item;
    if (item.find('(') != std::string_view::npos) {
      virtual_name = before_relation(item);
      auto [op, provided] = relation(item, file);
      if (op != "=")
        out << "странно\n";
      const auto colon = provided.find(':');
      version = colon == std::string_view::npos ? provided : provided.substr(colon + 1);
    }
    auto same = std::find_if(provides.begin(), provides.end(),
                             [&](const auto& entry) { return entry.first == virtual_name; });
    if (same == provides.end())
      provides.emplace_back(virtual_name, version);
    else
      same->second = version;
  });
  const std::string_view provider = name.value_or("");
  for (const auto& [virtual_name, version] : provides) {
    providers.emplace_back(
        virtual_name,
        ProviderRecord{.provider = provider,
                       .source = record.source.value_or(provider),
                       .version = version.empty() ? std::nullopt : std::optional(version)});
  }
}

void StanzaReader::read_depends(std::string_view value) {
  auto& groups = record.depends ? *record.depends : record.depends.emplace(tables.memory.get());
  groups.reserve(groups.size() + count_pieces(value, ", "));
  for_each_piece(value, ", ", [&](std::string_view item) {
    const bool several = item.find('|') != std::string_view::npos;
    std::span<Alternative> group =
        tables.allocate_alternatives(several ? count_pieces(item, " | ") : 1);
    std::size_t filled = 0;
    auto add = [&](std::string_view text) {
      Alternative& alternative = group[filled++];
      std::string_view dep_name = text;
      if (text.find('(') != std::string_view::npos) {
        dep_name = before_relation(text);
        auto [op, version] = relation(text, file);
        alternative.znak = op;
        alternative.version = version;
      }
      alternative.name = dep_name.substr(0, dep_name.find(':'));
    };
    if (several)
      for_each_piece(item, " | ", add);
    else
      add(item);
    groups.push_back(group);
  });
}

void StanzaReader::finish(std::size_t number) {
  if (!record.arch)
    throw GeneratorError(file + ": stanza " + std::to_string(number) +
                         " has no \"Architecture: \" line (entry arch)");
  if (!name || field_before_name) {
    out << "skipped stanza " << number << " of " << file
        << ": it does not begin with a \"Package: \" line\n";
    return;
  }
  for (auto& [virtual_name, provider] : providers)
    tables.provides.insert_or_assign(std::move(virtual_name), std::move(provider));
  if (*record.arch != arch && *record.arch != "all") {
    out << "bad arch\n";
    return;
  }
  // The record stays where it is when the name was read before.
  auto [stored, added] = tables.repo.try_emplace(*name, std::move(record));
  if (!added)
    out << "double " << *name << ' ' << record_text(record) << ' ' << record_text(stored->second)
        << '\n';
}

}  // namespace

// --- Memory of the tables ------------------------------------------------------

// Anonymous mappings, each advised for huge pages, unmapped together.
class TablesMemory::Blocks {
 public:
  ~Blocks() {
    for (auto [address, size] : blocks_)
      ::munmap(address, size);
  }

  static constexpr std::size_t huge_page = 2 << 20;

  static std::size_t rounded(std::size_t bytes) {
    return (bytes + huge_page - 1) / huge_page * huge_page;
  }

  void* allocate(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    void* address =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
      throw std::bad_alloc();
    ::madvise(address, size, MADV_HUGEPAGE);
    blocks_.emplace_back(address, size);
    return address;
  }

 private:
  std::vector<std::pair<void*, std::size_t>> blocks_;
};

namespace {

// Hands the arena whole blocks of Blocks.
class BlocksResource : public std::pmr::memory_resource {
 public:
  explicit BlocksResource(TablesMemory::Blocks& blocks) : blocks_(blocks) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t) override { return blocks_.allocate(bytes); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  TablesMemory::Blocks& blocks_;
};

}  // namespace

TablesMemory::TablesMemory() : blocks_(std::make_unique<Blocks>()) {
  upstream_ = std::make_unique<BlocksResource>(*blocks_);
  arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(8 << 20, upstream_.get());
}

TablesMemory::~TablesMemory() {
  stop_preparing();
}

void TablesMemory::prepare(std::size_t bytes) {
  stop_preparing();
  // A small index is read before a thread would be of use.
  if (bytes < (8 << 20))
    return;
  const std::size_t size = Blocks::rounded(bytes);
  auto* block = static_cast<char*>(blocks_->allocate(size));
  spent_.push_back(std::move(arena_));
  arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(block, size, upstream_.get());
  stop_ = false;
  try {
    preparer_ = std::thread([this, block, size] {
      // Faulting in writable leaves what the tables wrote meanwhile as it is.
      for (std::size_t at = 0; at < size && !stop_.load(std::memory_order_relaxed);
           at += Blocks::huge_page) {
        if (::madvise(block + at, Blocks::huge_page, MADV_POPULATE_WRITE) != 0)
          return;
      }
    });
  } catch (const std::system_error&) {
    // Without a thread the pages fault in on use, as they otherwise would.
  }
}

void TablesMemory::stop_preparing() {
  stop_ = true;
  if (preparer_.joinable())
    preparer_.join();
}

void* TablesMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  return arena_->allocate(bytes, alignment);
}

void TablesMemory::do_deallocate(void*, std::size_t, std::size_t) {}

std::span<Alternative> PackageTables::allocate_alternatives(std::size_t n) {
  // Alternatives hold only views: nothing to destroy when the memory goes.
  static_assert(std::is_trivially_destructible_v<Alternative>);
  auto* room =
      static_cast<Alternative*>(memory->allocate(n * sizeof(Alternative), alignof(Alternative)));
  for (std::size_t i = 0; i < n; ++i)
    new (room + i) Alternative{};
  return {room, n};
}

void load_repo(const std::filesystem::path& file, PackageTables& tables, std::ostream& out) {
  // The tables of an index take somewhat less memory than its text.
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(file, size_error);
  if (!size_error)
    tables.memory->prepare(file_size / 20 * 19);
  struct StopPreparing {
    TablesMemory& memory;
    ~StopPreparing() { memory.stop_preparing(); }
  } stop_preparing{*tables.memory};

  const std::string_view text =
      tables.files.emplace_back(std::make_shared<const TextFile>(file))->text();
  // A stanza of a mirror's index takes somewhat under a kilobyte: room for
  // them all up front spares the tables their growing.
  const std::size_t expected = text.size() / 512;
  tables.repo.reserve(tables.repo.size() + expected);
  tables.provides.reserve(tables.provides.size() + expected / 2);

  // One pass over the lines. Stanzas end where "\n\n" is found, left to right:
  // an empty line with its line feed ends the stanza before it, and the line
  // after it starts the next stanza even when it is empty itself.
  const std::string name = file.string();
  std::size_t number = 0;
  std::optional<StanzaReader> reader;
  bool first_line = true;
  auto start_stanza = [&] {
    reader.emplace(StanzaReader{.file = name, .tables = tables, .out = out});
    first_line = true;
  };
  start_stanza();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.empty() && !first_line && end != std::string_view::npos) {
      reader->finish(++number);
      start_stanza();
    } else {
      reader->read_line(line);
      first_line = false;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  reader->finish(++number);
}

std::string record_text(const PackageRecord& record) {
  std::string text = "{";
  auto add = [&](std::string_view key, std::string_view value) {
    if (text.size() > 1)
      text += ", ";
    text.append("'").append(key).append("': ").append(value);
  };
  auto quoted = [](std::string_view value) { return "'" + std::string(value) + "'"; };
  auto add_text = [&](std::string_view key, const std::optional<std::string_view>& value) {
    if (value)
      add(key, quoted(*value));
  };
  add_text("version", record.version);
  add_text("arch", record.arch);
  add_text("source", record.source);
  add_text("priority", record.priority);
  if (record.provides) {
    std::vector<std::string> items;
    for (const auto& [name, version] : *record.provides)
      items.push_back(quoted(name) + ": " + quoted(version));
    add("provides", "{" + join(items, ", ") + "}");
  }
  add_text("isize", record.isize);
  if (record.depends) {
    std::vector<std::string> groups;
    for (const auto& group : *record.depends) {
      std::vector<std::string> alternatives;
      for (const auto& alternative : group) {
        std::string a = "{'name': " + quoted(alternative.name);
        if (alternative.znak)
          a += ", 'znak': " + quoted(*alternative.znak) +
               ", 'version': " + quoted(alternative.version.value_or(""));
        alternatives.push_back(a + "}");
      }
      groups.push_back("[" + join(alternatives, ", ") + "]");
    }
    add("depends", "[" + join(groups, ", ") + "]");
  }
  return text + "}";
}

}  // namespace tevra_installer::tasksel
