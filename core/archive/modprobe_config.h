#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tevra_installer {

// A name as kmod compares it: "-" read as "_", but within [...] of a pattern.
std::string modprobe_normal(std::string_view name);

// The lines of modprobe's configuration that bring modules into an
// initramfs, as kmod reads them: `alias PATTERN MODULE` and `softdep PATTERN
// pre: NAMES post: NAMES` of the modprobe.d files, the softdeps depmod writes
// from the modules' own to the kernel's modules.softdep in the same form, and
// the kernel's modules.alias. A line ending in "\" goes on in the next one; a
// line starting with "#" and every other command say nothing here. What a
// damaged archive holds is bounded: past kMostRules rules the reading has
// overflowed, and nothing it says may be relied on.
//   ModprobeRules rules;
//   rules.read(modprobe_d_text); ...
class ModprobeRules {
 public:
  static constexpr std::size_t kMostRules = 1 << 18;

  void read(std::string_view text);
  bool overflowed() const { return overflowed_; }

  // The names that the rules of one kind whose patterns match the name
  // give, each rule's in its order.
  class Matching {
   public:
    void add(std::string pattern, std::vector<std::string> names);
    // Counts each pattern tried on the name, and each name the rules give,
    // in `tries`.
    void find(std::string_view name, std::vector<std::string>& names, std::size_t& tries) const;
    std::size_t size() const { return size_; }

   private:
    std::unordered_map<std::string, std::vector<std::string>> exact_;
    // Patterns by the plain text before their first wildcard: only those
    // whose plain start begins the name are tried.
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>,
             std::less<>>
        by_start_;
    std::size_t size_ = 0;
  };

  const Matching& aliases() const { return aliases_; }
  const Matching& softdeps() const { return softdeps_; }

 private:
  void add(Matching& matching, std::string pattern, std::vector<std::string> names);

  Matching aliases_;
  Matching softdeps_;
  bool overflowed_ = false;
};

// What modprobe --show-depends, as manual_add_modules runs it with and
// without --ignore-install, makes of a name for one kernel: kmod looks the
// name up in the configuration's aliases (every match), then among the
// kernel's modules, then in its modules.alias (every match); and it brings a
// module's softdeps, looked up the same way. kmod takes the softdeps of the
// first line that matches a module; every matching line is taken here, as is
// each module's own when --ignore-install passes over them. The patterns
// tried and the names they give are bounded: past kMostTries the lookup is
// exhausted, and nothing it says may be relied on; so it is by a name longer
// than a path, which kmod does not read whole.
//   ModprobeLookup lookup(configuration, kernel_rules, [&](std::string_view m) { ... });
//   for (const std::string& module : lookup.modules("mywifi")) ...
class ModprobeLookup {
 public:
  static constexpr std::size_t kMostTries = 1 << 22;

  // `is_module` tells a module of the kernel by its name ("ext4").
  ModprobeLookup(const ModprobeRules& configuration, const ModprobeRules& kernel,
                 std::function<bool(std::string_view)> is_module);

  // The modules a name stands for.
  std::vector<std::string> modules(std::string_view name);
  // The names of the modules a module's softdeps bring, before and after it.
  std::vector<std::string> softdeps(std::string_view module);
  bool exhausted() const { return tries_ > kMostTries || overlong_; }

 private:
  bool too_long(std::string_view name);

  const ModprobeRules& configuration_;
  const ModprobeRules& kernel_;
  std::function<bool(std::string_view)> is_module_;
  std::size_t tries_ = 0;
  bool overlong_ = false;
};

}  // namespace tevra_installer
