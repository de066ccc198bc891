// The dependency closure of the task list generator and its version test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "core/file_io.h"
#include "core/tasksel/tasksel.h"
#include "core/text_utils.h"

#ifdef TEVRA_HAVE_APT_PKG
#include <apt-pkg/configuration.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/version.h>
#endif

extern char** environ;

namespace tevra_installer::tasksel {

// --- Version test ---------------------------------------------------------------

bool init_version_library() {
#ifdef TEVRA_HAVE_APT_PKG
  static const bool initialised = [] {
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system) || !_system)
      throw GeneratorError("libapt-pkg could not be initialised");
    return true;
  }();
  return initialised;
#else
  return false;
#endif
}

namespace {

int apt_compare(std::string_view p1, std::string_view p2) {
#ifdef TEVRA_HAVE_APT_PKG
  init_version_library();
  return _system->VS->DoCmpVersion(p1.data(), p1.data() + p1.size(), p2.data(),
                                   p2.data() + p2.size());
#else
  static_cast<void>(p1);
  static_cast<void>(p2);
  throw GeneratorError("built without libapt-pkg");
#endif
}

// Spawn attributes and file actions, destroyed with the object.
class Spawn {
 public:
  Spawn() { posix_spawn_file_actions_init(&actions_); }
  ~Spawn() { posix_spawn_file_actions_destroy(&actions_); }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return status;
}

}  // namespace

std::pair<bool, std::string> rcmd(const std::vector<std::string>& command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  FileDescriptor read_end(fds[0]);
  FileDescriptor write_end(fds[1]);

  Spawn spawn;
  posix_spawn_file_actions_adddup2(spawn.actions(), write_end.get(), 1);
  std::vector<char*> argv;
  for (const auto& word : command)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, argv[0], spawn.actions(), nullptr, argv.data(), environ)) {
    // As a shell reports a program it cannot start: a failed command.
    if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR)
      return {false, ""};
    throw std::system_error(rc, std::generic_category(), command.front());
  }
  write_end.reset();
  std::string output = read_all(read_end.get(), command.front() + " output");
  const int status = wait_for(pid);
  if (!is_valid_utf8(output))
    throw GeneratorError(command.front() + " wrote output that is not UTF-8");
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, strip(output)};
}

bool sr(std::string_view p1, std::string_view zn, std::string_view p2, bool use_apt) {
  if (!use_apt)
    return rcmd({"dpkg", "--compare-versions", std::string(p1), std::string(zn), std::string(p2)})
        .first;
  const int result = apt_compare(p1, p2);
  return (result == 0 && zn.find('=') != std::string_view::npos) ||
         (result > 0 && zn.find('>') != std::string_view::npos) ||
         (result < 0 && zn.find('<') != std::string_view::npos);
}

// --- Chosen names and met virtual packages ------------------------------------------

std::size_t DependsList::position(std::string_view name, std::size_t hash) const {
  const Place* place = places_.find(name, hash);
  return place ? place->first : npos;
}

void DependsList::push_back(std::string_view name, std::size_t hash) {
  auto [place, added] = places_.try_emplace(
      name, hash, Place{.count = 0, .first = static_cast<std::uint32_t>(names_.size())});
  ++place->count;
  names_.push_back(name);
  ++attempts_;
}

void DependsList::truncate(std::size_t size) {
  while (names_.size() > size) {
    if (--places_.find(names_.back())->count == 0)
      places_.erase(names_.back());
    names_.pop_back();
  }
}

std::map<std::string_view, std::string_view> WhiteList::versions() const {
  std::map<std::string_view, std::string_view> versions;
  entries_.for_each(
      [&](std::string_view name, const Entry& entry) { versions.emplace(name, entry.version); });
  return versions;
}

std::uint64_t WhiteList::added_at(std::string_view name, std::size_t hash) const {
  const Entry* entry = entries_.find(name, hash);
  return entry ? entry->added : never;
}

void WhiteList::merge(const ProvidesList& provides) {
  for (const auto& [name, version] : provides) {
    auto [entry, added] =
        entries_.try_emplace(name, Entry{.version = version, .added = clock_ + 1});
    if (added) {
      ++clock_;
      journal_.push_back({name, std::nullopt});
    } else {
      journal_.push_back({name, entry->version});
      entry->version = version;
    }
  }
}

void WhiteList::rollback(std::size_t mark) {
  while (journal_.size() > mark) {
    auto& change = journal_.back();
    if (change.old_version)
      entries_.find(change.name)->version = *change.old_version;
    else
      entries_.erase(change.name);
    journal_.pop_back();
  }
}

// --- Resolution -------------------------------------------------------------------------

namespace {

bool has_text(const std::optional<std::string_view>& value) {
  return value && !value->empty();
}

// One package being resolved: the search keeps these on a stack of its own,
// because a mirror's dependency chains can be far deeper than the call stack
// allows.
struct Frame {
  std::string_view name;
  const std::pmr::vector<DependencyGroup>* groups;
  std::size_t white_list_mark;
  // The state the package's attempt started from, and where its questions
  // begin in the log.
  std::size_t depends_entry;
  std::uint64_t white_list_entry;
  std::size_t first_probe;
  std::size_t group = 0;
  std::vector<const Alternative*> candidates;
  std::size_t candidate = 0;
  std::size_t depends_mark = 0;
};

// A question the search asked of the state: whether a name was met, by a
// chosen name or by a provide. With the place and the number of the answer an
// attempt can tell how the question stood when it began.
struct Probe {
  std::string_view name;
  std::size_t hash;
  std::size_t chosen_at;
  std::uint64_t provided_at;

  bool met_before(std::size_t depends_entry, std::uint64_t white_list_entry) const {
    return chosen_at < depends_entry || provided_at <= white_list_entry;
  }
};

// A failed attempt: the names it asked about, each with whether it was met
// when the attempt began. The search depends on nothing else that changes, so
// an attempt that would get the same answers fails again.
struct Asked {
  std::string_view name;
  std::size_t hash;
  bool was_met;
};
using Failure = std::vector<Asked>;

// The lists one resolution works in. A thread keeps them from one resolution
// to the next, with the room they grew to: a run resolves thousands of names,
// and growing them afresh for each cost about 2 ms of a run on a full index.
struct Scratch {
  std::vector<Frame> stack;
  std::vector<Probe> probes;
  std::unordered_map<std::string_view, Failure> failures;

  void clear() {
    stack.clear();
    probes.clear();
    // Clearing an empty table would still wipe all its buckets.
    if (!failures.empty())
      failures.clear();
  }
};

class Resolver {
 public:
  Resolver(const PackageTables& tables, bool use_apt, DependsList& depends, WhiteList& white_list,
           Scratch& scratch)
      : tables_(tables),
        use_apt_(use_apt),
        depends_(depends),
        white_list_(white_list),
        stack_(scratch.stack),
        probes_(scratch.probes),
        failures_(scratch.failures) {
    scratch.clear();
  }

  bool resolve(std::string_view bpkg);

 private:
  enum class Entry { Unknown, NoGroups, Opened };

  const PackageRecord* find_record(std::string_view name, std::size_t hash) const;
  Entry enter(std::string_view name, std::size_t hash, std::size_t depends_entry);
  bool relation_holds(const std::optional<std::string_view>& version, const Alternative& alt) const;
  bool met(std::string_view name, std::size_t hash);
  bool walk_group(const DependencyGroup& group, std::vector<const Alternative*>& candidates);
  // Goes on with the top frame; returns the package's result once it is known.
  std::optional<bool> advance(Frame& frame);
  std::optional<bool> try_next_candidate(Frame& frame);
  bool fails_again(std::string_view name);
  void remember_failure(const Frame& frame);

  const PackageTables& tables_;
  bool use_apt_;
  DependsList& depends_;
  WhiteList& white_list_;
  std::vector<Frame>& stack_;
  // Set while a candidate's own resolution runs on the frames above.
  std::optional<bool> attempt_result_;
  std::vector<Probe>& probes_;
  std::unordered_map<std::string_view, Failure>& failures_;
};

const PackageRecord* Resolver::find_record(std::string_view name, std::size_t hash) const {
  if (const auto* record = tables_.repo.find(name, hash))
    return *record;
  const auto* provided = tables_.provides.find(name, hash);
  if (!provided)
    return nullptr;
  // Provides are recorded before the architecture test, so a provider may have
  // no record: the name cannot be resolved then.
  const auto* record = tables_.repo.find((*provided)->provider);
  return record ? *record : nullptr;
}

Resolver::Entry Resolver::enter(std::string_view name, std::size_t hash,
                                std::size_t depends_entry) {
  const PackageRecord* record = find_record(name, hash);
  if (!record)
    return Entry::Unknown;
  const std::uint64_t white_list_entry = white_list_.clock();
  if (record->provides)
    white_list_.merge(*record->provides);
  if (!record->depends || record->depends->empty())
    return Entry::NoGroups;
  stack_.push_back(Frame{.name = name,
                         .groups = &*record->depends,
                         .white_list_mark = white_list_.mark(),
                         .depends_entry = depends_entry,
                         .white_list_entry = white_list_entry,
                         .first_probe = probes_.size()});
  return Entry::Opened;
}

bool Resolver::relation_holds(const std::optional<std::string_view>& version,
                              const Alternative& alt) const {
  // A record without a version cannot stand in a relation.
  return has_text(version) && sr(*version, alt.znak.value_or(""), *alt.version, use_apt_);
}

bool Resolver::met(std::string_view name, std::size_t hash) {
  Probe probe{.name = name,
              .hash = hash,
              .chosen_at = depends_.position(name, hash),
              .provided_at = WhiteList::never};
  // A name met by a provide is never chosen while the provide stays, so a
  // chosen name needs no second look.
  if (probe.chosen_at == DependsList::npos)
    probe.provided_at = white_list_.added_at(name, hash);
  probes_.push_back(probe);
  return probe.chosen_at != DependsList::npos || probe.provided_at != WhiteList::never;
}

bool Resolver::walk_group(const DependencyGroup& group,
                          std::vector<const Alternative*>& candidates) {
  candidates.clear();
  for (const auto& alt : group) {
    const std::string_view n = alt.name;
    const std::size_t hash = alt.name_hash();
    if (met(n, hash))
      return true;
    const bool versioned = has_text(alt.version);
    if (const auto* record = tables_.repo.find(n, hash)) {
      if (!versioned || relation_holds((*record)->version, alt)) {
        candidates.push_back(&alt);
        continue;
      }
    }
    const auto* provided = tables_.provides.find(n, hash);
    if (!provided)
      continue;
    if (!versioned || !has_text((*provided)->version) ||
        relation_holds((*provided)->version, alt)) {
      candidates.push_back(&alt);
    }
  }
  return false;
}

std::optional<bool> Resolver::advance(Frame& frame) {
  if (attempt_result_) {
    const bool met = *attempt_result_;
    attempt_result_.reset();
    if (!met) {
      depends_.truncate(frame.depends_mark);
      white_list_.rollback(frame.white_list_mark);
      ++frame.candidate;
      return try_next_candidate(frame);
    }
    ++frame.group;
  }
  for (; frame.group < frame.groups->size(); ++frame.group) {
    if (!walk_group((*frame.groups)[frame.group], frame.candidates)) {
      if (frame.candidates.empty())
        return false;
      frame.candidate = 0;
      return try_next_candidate(frame);
    }
  }
  return true;
}

// Whether the name failed before under the same answers as now; its questions
// then count as asked again, for the attempts that enclose this one.
bool Resolver::fails_again(std::string_view name) {
  auto failure = failures_.find(name);
  if (failure == failures_.end())
    return false;
  const std::size_t first_probe = probes_.size();
  for (const auto& asked : failure->second) {
    if (met(asked.name, asked.hash) != asked.was_met) {
      probes_.resize(first_probe);
      return false;
    }
  }
  return true;
}

void Resolver::remember_failure(const Frame& frame) {
  Failure failure;
  std::unordered_map<std::string_view, bool> seen;
  for (std::size_t i = frame.first_probe; i < probes_.size(); ++i) {
    const Probe& probe = probes_[i];
    if (seen.try_emplace(probe.name, true).second)
      failure.push_back({.name = probe.name,
                         .hash = probe.hash,
                         .was_met = probe.met_before(frame.depends_entry, frame.white_list_entry)});
  }
  failures_.insert_or_assign(frame.name, std::move(failure));
}

std::optional<bool> Resolver::try_next_candidate(Frame& frame) {
  if (frame.candidate >= frame.candidates.size())
    return false;
  const std::string_view name = frame.candidates[frame.candidate]->name;
  const std::size_t hash = frame.candidates[frame.candidate]->name_hash();
  frame.depends_mark = depends_.size();
  if (fails_again(name)) {
    attempt_result_ = false;
    return std::nullopt;
  }
  depends_.push_back(name, hash);
  // The frame reference dies when enter() grows the stack.
  switch (enter(name, hash, depends_.size() - 1)) {
    case Entry::Unknown:
      attempt_result_ = false;
      break;
    case Entry::NoGroups:
      attempt_result_ = true;
      break;
    case Entry::Opened:
      break;
  }
  return std::nullopt;
}

bool Resolver::resolve(std::string_view bpkg) {
  switch (enter(bpkg, name_hash(bpkg), depends_.size())) {
    case Entry::Unknown:
      return false;
    case Entry::NoGroups:
      return true;
    case Entry::Opened:
      break;
  }
  const std::size_t bottom = stack_.size() - 1;
  while (true) {
    std::optional<bool> result = advance(stack_.back());
    if (!result)
      continue;
    // A failure leaves its state to the attempt that enclosed it, which takes
    // it back; the package asked for first has none and keeps what it chose.
    if (!*result && stack_.size() - 1 > bottom)
      remember_failure(stack_.back());
    stack_.pop_back();
    if (stack_.size() == bottom)
      return *result;
    attempt_result_ = result;
  }
}

}  // namespace

bool bdeps(const PackageTables& tables, bool use_apt, DependsList& depends, WhiteList& white_list,
           std::string_view bpkg) {
  thread_local Scratch scratch;
  Resolver resolver(tables, use_apt, depends, white_list, scratch);
  const bool result = resolver.resolve(bpkg);
  white_list.forget_marks();
  return result;
}

}  // namespace tevra_installer::tasksel
