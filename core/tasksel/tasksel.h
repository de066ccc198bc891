#pragma once

// The task list generator, a program of its own (tevra-installer-tasksel):
// from the task description file "debian-tasks.desc" and the package indexes
// of a repository mirror it writes the task list "tasks.yaml" that the
// installer offers, then prints the dependency closure of a fixed list of
// tasks. It uses nothing of the installer library.
//
// Sections: package index reader (index.cpp), dependency closure
// (closure.cpp), task list (tasksel.cpp); the program is main.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/tasksel/names.h"

namespace tevra_installer::tasksel {

class TextFile;

// Root folder of the repository mirror on the machine that runs the generator.
inline constexpr std::string_view repo_dir = "/srv/mirror/repo/tevra";
// Distribution code name: the folder under "dists".
inline constexpr std::string_view codename = "kasperon";
// Target architecture: names the indexes read and the packages kept.
inline constexpr std::string_view arch = "e2k-8c";
// Read from, and written to, the working folder.
inline constexpr std::string_view description_file = "debian-tasks.desc";
inline constexpr std::string_view task_list_file = "tasks.yaml";
// Tasks whose dependency closure is printed at the end of a run.
inline constexpr std::array<std::string_view, 6> selected_tasks{
    "Base", "Features", "Qim", "Qim-all-network", "Multimedia", "hidden"};

// --- Package index reader: index.cpp ---------------------------------

// The texts of records are views into the index texts the tables keep: a
// mirror's index is tens of megabytes, and copying its fields piece by piece
// costs more than reading it.

// One alternative of a dependency; znak and version only with a relation.
struct Alternative {
  std::string_view name;
  std::optional<std::string_view> znak;
  std::optional<std::string_view> version;
  // name_hash(name), taken where the index is read, on threads of their own:
  // the closure looks the name up in several tables. 0 when not taken.
  std::size_t hash = 0;

  std::size_t name_hash() const { return hash != 0 ? hash : tasksel::name_hash(name); }
  friend bool operator==(const Alternative& a, const Alternative& b) {
    return a.name == b.name && a.znak == b.znak && a.version == b.version;
  }
};
// Any one alternative meets the group. The alternatives lie in the tables'
// store of alternatives, one group's next to each other.
using DependencyGroup = std::span<const Alternative>;

// Virtual package name -> provided version ("" without one), in the order
// first named; a name named again keeps its place and takes the new version.
using ProvidesList = std::pmr::vector<std::pair<std::string_view, std::string_view>>;

// The fields of one package stanza; each present only when its line was there.
struct PackageRecord {
  std::optional<std::string_view> version;
  std::optional<std::string_view> arch;
  std::optional<std::string_view> source;
  std::optional<std::string_view> priority;
  std::optional<ProvidesList> provides;
  std::optional<std::string_view> isize;
  // Pre-Depends and Depends groups, in the order of the lines.
  std::optional<std::pmr::vector<DependencyGroup>> depends;
};

// Who provides a virtual package; the last stanza read that provides it.
struct ProviderRecord {
  std::string_view provider;
  std::string_view source;
  // Without its epoch; none for an unversioned provide.
  std::optional<std::string_view> version;
};

// Memory for the tables that is only given back with them, in blocks the
// kernel may back with huge pages: a mirror's tables are tens of thousands of
// small records, and faulting them in page by page costs more than reading.
// One thread allocates from it at a time.
class TablesMemory : public std::pmr::memory_resource {
 public:
  // Takes its first block of about this size when first used; later ones
  // grow from it.
  explicit TablesMemory(std::size_t first_block = 2 << 20);
  ~TablesMemory() override;
  TablesMemory(const TablesMemory&) = delete;
  TablesMemory& operator=(const TablesMemory&) = delete;

  class Blocks;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::unique_ptr<Blocks> blocks_;
  std::unique_ptr<std::pmr::memory_resource> upstream_;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
};

// repo: package name -> record (the first record read under a name stays);
// provides: virtual package name -> provider. The records lie in the memory
// of the part of an index they were read from, or in records and providers.
struct PackageTables {
  PackageTables() = default;
  // A copy would view into the texts of the original.
  PackageTables(const PackageTables&) = delete;
  PackageTables& operator=(const PackageTables&) = delete;
  PackageTables(PackageTables&&) = default;
  PackageTables& operator=(PackageTables&&) = delete;

  // Declared first: they outlive everything that lies in them.
  std::unique_ptr<TablesMemory> memory = std::make_unique<TablesMemory>();
  // One for each part of an index read on a thread of its own.
  std::vector<std::unique_ptr<TablesMemory>> part_memory;

  // The provides are filled on a thread of their own, in memory of their own.
  std::unique_ptr<TablesMemory> provides_memory = std::make_unique<TablesMemory>();

  NameTable<const PackageRecord*> repo{memory.get()};
  NameTable<const ProviderRecord*> provides{provides_memory.get()};

  // Keeps a text for as long as the tables live; the records view into it.
  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
  std::deque<std::string> texts;
  // The index files read, kept as the texts are.
  std::vector<std::shared_ptr<const TextFile>> files;

  // Room for n alternatives next to each other, kept as the texts are.
  std::span<Alternative> allocate_alternatives(std::size_t n);

  // Adds the record under a name not in repo yet, keeping it as the texts are;
  // false leaves the record there.
  bool add(std::string_view name, PackageRecord record);
  std::deque<PackageRecord> records;
  // Makes the provider the one of a virtual package, keeping it as the texts
  // are.
  void add_provider(std::string_view name, ProviderRecord provider);
  std::deque<ProviderRecord> providers;
};

// A package index or task description the generator cannot read.
class GeneratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adds the stanzas of one package index to the tables, printing a line on out
// for each stanza it passes over: "double ..." for a name already read, "bad
// arch" for another architecture, "странно" for a provide whose relation is
// not "=". Throws GeneratorError for an unreadable file, a stanza without
// Architecture (an empty one included) and a relation without a version.
// A large index is read in parts on threads of their own; parts (for tests)
// sets their number, 0 leaves it to the index's size and the processors.
void load_repo(const std::filesystem::path& file, PackageTables& tables, std::ostream& out,
               std::size_t parts = 0);

// The record in one line, for the "double" line.
std::string record_text(const PackageRecord& record);

// --- Dependency closure: closure.cpp ---------------------------------

// Initialises libapt-pkg for the version comparison. False when the program
// was built without it; a failed initialisation throws GeneratorError.
bool init_version_library();

// Runs a program (an argument vector, no shell) with standard input and error
// shared and standard output read whole: (exit status 0, the output decoded as
// UTF-8 and stripped). A program that cannot be started has failed, as with a
// shell; output that is not UTF-8 throws GeneratorError.
std::pair<bool, std::string> rcmd(const std::vector<std::string>& command);

// Whether version p1 stands in relation zn ("<<", "<=", "=", ">=", ">>", "<",
// ">") to p2: through libapt-pkg when use_apt, else through
// "dpkg --compare-versions p1 zn p2", where each operator means what dpkg says.
bool sr(std::string_view p1, std::string_view zn, std::string_view p2, bool use_apt);

// The names chosen by bdeps, in the order chosen, with a fast membership test.
// The names are views into the tables' texts (or texts that outlive the list).
class DependsList {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  const std::vector<std::string_view>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool contains(std::string_view name) const { return places_.contains(name); }
  // Where the name was first chosen among the names kept; npos when it is not.
  std::size_t position(std::string_view name) const { return position(name, name_hash(name)); }
  std::size_t position(std::string_view name, std::size_t hash) const;
  void push_back(std::string_view name) { push_back(name, name_hash(name)); }
  void push_back(std::string_view name, std::size_t hash);
  // Drops the names chosen after the list had this size.
  void truncate(std::size_t size);
  // How many names were ever chosen, those taken back again included: the
  // work the resolution has done.
  std::size_t attempts() const { return attempts_; }
  // Room for about this many names without growing the table.
  void reserve(std::size_t names) {
    names_.reserve(names);
    places_.reserve(names);
  }

 private:
  struct Place {
    std::uint32_t count;
    std::uint32_t first;
  };
  std::vector<std::string_view> names_;
  std::size_t attempts_ = 0;
  // The table is grown over a whole run: in memory of the tables' kind, where
  // it does not fault in a page every few dozen slots.
  std::unique_ptr<TablesMemory> memory_ = std::make_unique<TablesMemory>();
  NameTable<Place> places_{memory_.get()};
};

// Virtual packages met by the packages chosen so far (name -> version). A
// journal of every change lets a failed attempt put the list back as it was at
// an earlier mark.
class WhiteList {
 public:
  static constexpr std::uint64_t never = static_cast<std::uint64_t>(-1);

  bool contains(std::string_view name) const { return entries_.contains(name); }
  // Name -> version, sorted.
  std::map<std::string_view, std::string_view> versions() const;
  // Adds each provide, or replaces the version under its name.
  void merge(const ProvidesList& provides);
  std::size_t mark() const { return journal_.size(); }
  void rollback(std::size_t mark);
  // Drops the journal: no mark taken so far is rolled back to.
  void forget_marks() { journal_.clear(); }
  // Every addition of a name that was not there takes the next number; a
  // replaced version keeps the name's number. clock() is the last one given.
  std::uint64_t clock() const { return clock_; }
  // The number of the name's addition; never when it is not there.
  std::uint64_t added_at(std::string_view name) const { return added_at(name, name_hash(name)); }
  std::uint64_t added_at(std::string_view name, std::size_t hash) const;
  // Room for about this many names without growing the table.
  void reserve(std::size_t names) {
    entries_.reserve(names);
    journal_.reserve(names);
  }

 private:
  struct Entry {
    std::string_view version;
    std::uint64_t added;
  };
  struct Change {
    std::string_view name;
    std::optional<std::string_view> old_version;
  };
  // As DependsList keeps its names.
  std::unique_ptr<TablesMemory> memory_ = std::make_unique<TablesMemory>();
  NameTable<Entry> entries_{memory_.get()};
  std::vector<Change> journal_;
  std::uint64_t clock_ = 0;
};

// Whether bpkg (a package or a virtual package) is known and each of its
// dependencies can be met from the tables, choosing depth first the first
// alternative that resolves. Chosen names are added to depends; provides of
// resolved records are merged into white_list, which goes back to the state it
// had after merging the package's own provides whenever an attempt fails. A
// name that failed is tried again only where the answers its attempt got
// could differ, so the work stays linear in the tables however many ways of
// alternatives lead to the same names.
bool bdeps(const PackageTables& tables, bool use_apt, DependsList& depends, WhiteList& white_list,
           std::string_view bpkg);

// --- Task list: tasksel.cpp ----------------------------------------------------

// One task of the task list. Packages and flags are present only for a task
// whose stanza lists packages; flags only for a known Test-new-install.
struct TaskEntry {
  std::string description;
  std::string long_description;
  std::optional<std::vector<std::string>> packages;
  std::optional<std::string> show;
  std::optional<std::string> mark;
  std::optional<std::string> enable;
};
// Sorted by task name: byte order of UTF-8 is code-point order.
using TaskTable = std::map<std::string, TaskEntry>;

// The tasks of a description text, with the packages bdeps accepts;
// throws GeneratorError for a stanza it cannot take.
TaskTable read_tasks(std::string_view description, const PackageTables& tables, bool use_apt,
                     DependsList& depends, WhiteList& white_list);

// Whether a YAML 1.1 reader takes a plain scalar as text rather than as
// null, bool, number, timestamp or merge key.
bool plain_scalar_is_text(std::string_view s);

// The task list in the installer's format: block style, pure ASCII.
std::string task_list_yaml(const TaskTable& tasks);

// Where a run reads and writes. Only tests move the mirror.
struct GeneratorOptions {
  std::filesystem::path repo_dir = tasksel::repo_dir;
  // Where the description is read and the task list written.
  std::filesystem::path work_dir = ".";
  // None: libapt-pkg when the program has it; false forces dpkg.
  std::optional<bool> use_apt;
  // False leaves the tables of a successful run, tens of megabytes in tens of
  // thousands of pieces, to the end of the process instead of giving them back
  // piece by piece: for a program that ends right after the run.
  bool give_back_tables = true;
};

// The index files of a mirror, in reading order.
std::vector<std::filesystem::path> repo_files(const std::filesystem::path& mirror);

// One run: reads the indexes and the description, replaces the task list
// (through a temporary file, so a failure never leaves half of one) and
// prints the closure of selected_tasks on out. Throws on any failure.
void run_generator(const GeneratorOptions& options, std::ostream& out);

}  // namespace tevra_installer::tasksel
