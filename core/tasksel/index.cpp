// The package index reader of the task list generator.
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <system_error>
#include <type_traits>

#include "core/file_io.h"
#include "core/tasksel/tasksel.h"
#include "core/tasksel/text.h"
#include "core/tasksel/workers.h"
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

// Room for n alternatives next to each other.
std::span<Alternative> allocate_alternatives(std::pmr::memory_resource& memory, std::size_t n) {
  // Alternatives hold only views: nothing to destroy when the memory goes.
  static_assert(std::is_trivially_destructible_v<Alternative>);
  auto* room =
      static_cast<Alternative*>(memory.allocate(n * sizeof(Alternative), alignof(Alternative)));
  for (std::size_t i = 0; i < n; ++i)
    new (room + i) Alternative{};
  return {room, n};
}

// What one stanza gave, before it meets the tables: the parts of an index are
// read on threads of their own, and their stanzas meet the tables in order.
struct ReadStanza {
  enum class Kind {
    Package,
    OtherArch,
    // Without a "Package: " line first: passed over.
    NoName,
    // The run ends at these two.
    NoArch,
    BadRelation,
  };
  Kind kind;
  std::string_view name;
  // name_hash(name), taken on the reading thread.
  std::size_t name_hash;
  // Only for a package, in the part's memory.
  PackageRecord* record;
  // "странно" lines the stanza printed.
  std::size_t odd_relations;
  // The stanza's providers end here in the part's list, and begin where the
  // stanza before it had them end.
  std::size_t providers_end;
};

struct ReadPart {
  explicit ReadPart(std::pmr::memory_resource& memory) : stanzas(&memory), providers(&memory) {}

  std::pmr::vector<ReadStanza> stanzas;
  struct Provider {
    std::string_view name;
    // name_hash(name), taken on the reading thread.
    std::size_t hash;
    ProviderRecord record;
  };
  std::pmr::vector<Provider> providers;
  // The error of a stanza of kind BadRelation, the last one read.
  std::exception_ptr error;
};

// Reads the stanzas of one part of an index: the text from the start of a
// stanza to the end of another.
class PartReader {
 public:
  PartReader(const std::string& file, std::pmr::memory_resource& memory, ReadPart& part)
      : file_(file), memory_(memory), part_(part) {}

  void read(std::string_view text);

 private:
  void start_stanza();
  void read_line(std::string_view line);
  void note_field();
  void read_provides(std::string_view value);
  void read_depends(std::string_view value);
  // False when the run ends at the stanza.
  bool finish();
  void keep(ReadStanza::Kind kind);

  const std::string& file_;
  std::pmr::memory_resource& memory_;
  ReadPart& part_;

  PackageRecord record_;
  std::optional<std::string_view> name_;
  bool field_before_name_ = false;
  std::size_t odd_relations_ = 0;
};

void PartReader::read(std::string_view text) {
  // Room for about as many stanzas as a mirror's index has in this much text.
  part_.stanzas.reserve(text.size() / 512 + 1);
  part_.providers.reserve(text.size() / 2048 + 1);
  // One pass over the lines. Stanzas end where "\n\n" is found, left to right:
  // an empty line with its line feed ends the stanza before it, and the line
  // after it starts the next stanza even when it is empty itself.
  bool first_line = true;
  start_stanza();
  std::size_t start = 0;
  try {
    while (true) {
      const std::size_t end = text.find('\n', start);
      const std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (line.empty() && !first_line && end != std::string_view::npos) {
        if (!finish())
          return;
        start_stanza();
        first_line = true;
      } else {
        read_line(line);
        first_line = false;
      }
      if (end == std::string_view::npos)
        break;
      start = end + 1;
    }
  } catch (const GeneratorError&) {
    part_.error = std::current_exception();
    keep(ReadStanza::Kind::BadRelation);
    return;
  }
  finish();
}

void PartReader::start_stanza() {
  record_ = PackageRecord{};
  name_.reset();
  field_before_name_ = false;
  odd_relations_ = 0;
}

void PartReader::keep(ReadStanza::Kind kind) {
  PackageRecord* record = nullptr;
  if (kind == ReadStanza::Kind::Package) {
    std::pmr::polymorphic_allocator<PackageRecord> allocator(&memory_);
    record = allocator.new_object<PackageRecord>(std::move(record_));
  }
  part_.stanzas.push_back(ReadStanza{.kind = kind,
                                     .name = name_.value_or(""),
                                     .name_hash = name_hash(name_.value_or("")),
                                     .record = record,
                                     .odd_relations = odd_relations_,
                                     .providers_end = part_.providers.size()});
}

bool PartReader::finish() {
  if (!record_.arch) {
    keep(ReadStanza::Kind::NoArch);
    return false;
  }
  if (!name_ || field_before_name_) {
    keep(ReadStanza::Kind::NoName);
    return true;
  }
  keep(*record_.arch != arch && *record_.arch != "all" ? ReadStanza::Kind::OtherArch
                                                       : ReadStanza::Kind::Package);
  return true;
}

void PartReader::read_line(std::string_view line) {
  // Most lines of an index are fields the generator does not read: the first
  // letter rules out nearly all of them before any prefix is compared.
  using Text = std::optional<std::string_view> PackageRecord::*;
  auto text_field = [&](std::string_view prefix, Text member) {
    if (!line.starts_with(prefix))
      return false;
    note_field();
    record_.*member = line_value(line);
    return true;
  };
  if (line.empty())
    return;
  switch (line.front()) {
    case 'P':
      if (line.starts_with("Package: ")) {
        name_ = line_value(line);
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

void PartReader::note_field() {
  if (!name_)
    field_before_name_ = true;
}

void PartReader::read_provides(std::string_view value) {
  auto& provides = record_.provides.emplace(&memory_);
  for_each_piece(value, ", ", [&](std::string_view item) {
    std::string_view version;
    std::string_view virtual_name = item;
    if (item.find('(') != std::string_view::npos) {
      virtual_name = before_relation(item);
      auto [op, provided] = relation(item, file_);
      if (op != "=")
        ++odd_relations_;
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
  const std::string_view provider = name_.value_or("");
  for (const auto& [virtual_name, version] : provides) {
    part_.providers.push_back(ReadPart::Provider{
        .name = virtual_name,
        .hash = name_hash(virtual_name),
        .record =
            ProviderRecord{.provider = provider,
                           .source = record_.source.value_or(provider),
                           .version = version.empty() ? std::nullopt : std::optional(version)}});
  }
}

void PartReader::read_depends(std::string_view value) {
  auto& groups = record_.depends ? *record_.depends : record_.depends.emplace(&memory_);
  groups.reserve(groups.size() + count_pieces(value, ", "));
  for_each_piece(value, ", ", [&](std::string_view item) {
    const bool several = item.find('|') != std::string_view::npos;
    std::span<Alternative> group =
        allocate_alternatives(memory_, several ? count_pieces(item, " | ") : 1);
    std::size_t filled = 0;
    auto add = [&](std::string_view text) {
      Alternative& alternative = group[filled++];
      std::string_view dep_name = text;
      if (text.find('(') != std::string_view::npos) {
        dep_name = before_relation(text);
        auto [op, version] = relation(text, file_);
        alternative.znak = op;
        alternative.version = version;
      }
      alternative.name = dep_name.substr(0, dep_name.find(':'));
      alternative.hash = name_hash(alternative.name);
    };
    if (several)
      for_each_piece(item, " | ", add);
    else
      add(item);
    groups.push_back(group);
  });
}

// Brings the packages of a part's stanzas to the tables, in order, with the
// lines they print; number counts the stanzas of the index so far.
void meet(ReadPart& part, const std::string& file, std::size_t& number, PackageTables& tables,
          std::ostream& out) {
  for (auto& stanza : part.stanzas) {
    ++number;
    for (std::size_t i = 0; i < stanza.odd_relations; ++i)
      out << "странно\n";
    switch (stanza.kind) {
      case ReadStanza::Kind::BadRelation:
        std::rethrow_exception(part.error);
      case ReadStanza::Kind::NoArch:
        throw GeneratorError(file + ": stanza " + std::to_string(number) +
                             " has no \"Architecture: \" line (entry arch)");
      case ReadStanza::Kind::NoName:
        out << "skipped stanza " << number << " of " << file
            << ": it does not begin with a \"Package: \" line\n";
        continue;
      case ReadStanza::Kind::OtherArch:
      case ReadStanza::Kind::Package:
        break;
    }
    if (stanza.kind == ReadStanza::Kind::OtherArch) {
      out << "bad arch\n";
      continue;
    }
    // The record stays where it is when the name was read before.
    auto [stored, added] = tables.repo.try_emplace(stanza.name, stanza.name_hash, stanza.record);
    if (!added)
      out << "double " << stanza.name << ' ' << record_text(*stanza.record) << ' '
          << record_text(**stored) << '\n';
  }
}

// Brings the provides of a part's stanzas to the tables, in order, up to a
// stanza that ends the run; false there. A stanza passed over gives none.
bool meet_provides(const ReadPart& part, PackageTables& tables) {
  std::size_t provider = 0;
  for (const auto& stanza : part.stanzas) {
    switch (stanza.kind) {
      case ReadStanza::Kind::BadRelation:
      case ReadStanza::Kind::NoArch:
        return false;
      case ReadStanza::Kind::NoName:
        provider = stanza.providers_end;
        continue;
      case ReadStanza::Kind::OtherArch:
      case ReadStanza::Kind::Package:
        break;
    }
    for (; provider < stanza.providers_end; ++provider) {
      const auto& read = part.providers[provider];
      tables.provides.insert_or_assign(read.name, read.hash, &read.record);
    }
  }
  return true;
}

// The text cut into about `parts` pieces where stanzas end. A cut is made only
// at the first line feed of a run of them, where reading from the start finds
// a stanza's end too, so the pieces hold the same stanzas.
std::vector<std::string_view> cut_into_parts(std::string_view text, std::size_t parts) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t at = std::max(start, text.size() / parts * i);
    while ((at = text.find("\n\n", at)) != std::string_view::npos && at > 0 &&
           text[at - 1] == '\n') {
      at = text.find_first_not_of('\n', at);
    }
    if (at == std::string_view::npos)
      break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  pieces.push_back(text.substr(start));
  return pieces;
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
  static constexpr std::size_t small_block = 64 << 10;

  void* allocate(std::size_t bytes) {
    // A block of less than a huge page is for a small index: backing it with
    // one would clear more memory than the tables use.
    const bool huge = bytes >= huge_page;
    const std::size_t unit = huge ? huge_page : small_block;
    const std::size_t size = (bytes + unit - 1) / unit * unit;
    void* address =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
      throw std::bad_alloc();
    if (huge)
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

TablesMemory::TablesMemory(std::size_t first_block) : blocks_(std::make_unique<Blocks>()) {
  upstream_ = std::make_unique<BlocksResource>(*blocks_);
  arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(first_block, upstream_.get());
}

TablesMemory::~TablesMemory() = default;

void* TablesMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  return arena_->allocate(bytes, alignment);
}

void TablesMemory::do_deallocate(void*, std::size_t, std::size_t) {}

std::span<Alternative> PackageTables::allocate_alternatives(std::size_t n) {
  return tasksel::allocate_alternatives(*memory, n);
}

void PackageTables::add_provider(std::string_view name, ProviderRecord provider) {
  provides.insert_or_assign(name, &providers.emplace_back(provider));
}

bool PackageTables::add(std::string_view name, PackageRecord record) {
  if (repo.contains(name))
    return false;
  repo.try_emplace(name, &records.emplace_back(std::move(record)));
  return true;
}

namespace {

// An index is cut into parts of about this size, or fewer of them.
constexpr std::size_t bytes_per_part = 2 << 20;

std::size_t processors() {
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t parts_for(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / bytes_per_part, 1, 4 * processors());
}

// Reads the parts of an index on threads of their own, each thread taking the
// next part no other has taken, while the caller brings each part to the
// tables in order as soon as it is read: most of that is then done while later
// parts are still being read.
class PartReaders {
 public:
  PartReaders(const std::string& file, std::vector<std::string_view> pieces, PackageTables& tables)
      : file_(file),
        pieces_(std::move(pieces)),
        read_(pieces_.size()),
        errors_(pieces_.size()),
        ready_(pieces_.size(), false) {
    const std::size_t threads =
        std::min(pieces_.size(), std::max<std::size_t>(1, processors() - 1));
    std::size_t bytes = 0;
    for (auto piece : pieces_)
      bytes += piece.size();
    for (std::size_t i = 0; i < threads; ++i) {
      // The tables of a thread's parts take somewhat less memory than their
      // text: one block mostly holds them.
      auto& memory =
          *tables.part_memory.emplace_back(std::make_unique<TablesMemory>(bytes / threads));
      std::lock_guard lock(mutex_);
      ++running_;
      if (!Workers::shared().run([this, &memory] { read_parts(memory); })) {
        --running_;
        break;
      }
    }
    std::lock_guard lock(mutex_);
    if (running_ == 0)
      inline_memory_ = tables.part_memory.back().get();
  }

  ~PartReaders() {
    stop_ = true;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

  PartReaders(const PartReaders&) = delete;
  PartReaders& operator=(const PartReaders&) = delete;

  std::size_t size() const { return pieces_.size(); }

  // Part i once it is read; raises what reading it raised.
  // Part i once it is read; raises what reading it raised. Two threads may
  // ask for the parts, each in order.
  ReadPart& part(std::size_t i) {
    std::unique_lock lock(mutex_);
    if (inline_memory_ && !ready_[i]) {
      read(i, *inline_memory_);
      ready_[i] = true;
    }
    changed_.wait(lock, [&] { return ready_[i]; });
    if (errors_[i])
      std::rethrow_exception(errors_[i]);
    return *read_[i];
  }

 private:
  void read_parts(TablesMemory& memory) {
    for (std::size_t i; !stop_ && (i = next_++) < pieces_.size();) {
      read(i, memory);
      std::lock_guard lock(mutex_);
      ready_[i] = true;
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  void read(std::size_t i, TablesMemory& memory) {
    try {
      PartReader(file_, memory, read_[i].emplace(memory)).read(pieces_[i]);
    } catch (...) {
      errors_[i] = std::current_exception();
    }
  }

  const std::string& file_;
  std::vector<std::string_view> pieces_;
  // Each written by the thread that reads the part, and read once it is ready.
  std::vector<std::optional<ReadPart>> read_;
  std::vector<std::exception_ptr> errors_;
  std::vector<bool> ready_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  // Where the caller reads the parts itself, without threads.
  TablesMemory* inline_memory_ = nullptr;
  // Threads reading parts.
  std::size_t running_ = 0;
};

}  // namespace

void load_repo(const std::filesystem::path& file, PackageTables& tables, std::ostream& out,
               std::size_t parts) {
  const std::string_view text =
      tables.files.emplace_back(std::make_shared<const TextFile>(file))->text();
  // A stanza of a mirror's index takes somewhat under a kilobyte, and about
  // one in two provides a virtual package: room for them all up front spares
  // the tables their growing.
  const std::size_t expected = text.size() / 1024;
  tables.repo.reserve(tables.repo.size() + expected);

  const std::string name = file.string();
  PartReaders readers(name, cut_into_parts(text, parts ? parts : parts_for(text.size())), tables);
  // The provides meet their table on a thread of their own meanwhile.
  auto provides = alongside([&] {
    tables.provides.reserve(tables.provides.size() + expected);
    for (std::size_t i = 0; i < readers.size() && meet_provides(readers.part(i), tables); ++i) {
    }
  });
  std::size_t number = 0;
  for (std::size_t i = 0; i < readers.size(); ++i)
    meet(readers.part(i), name, number, tables, out);
  provides.get();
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
