#pragma once

// A table from names to values for the bookkeeping of a dependency closure.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra_installer::tasksel {

// The hash a NameTable files a name under; never 0. A name read once and looked
// up many times can keep its hash and give it with each lookup.
inline std::size_t name_hash(std::string_view name) {
  const std::size_t hash = std::hash<std::string_view>{}(name);
  return hash != 0 ? hash : 1;
}

// Open addressing over a power-of-two array of slots, each name kept with its
// hash: resolving a mirror's closure asks about tens of thousands of names
// several times each, and a lookup then costs one hash and, mostly, one slot.
// The names are views that must outlive the table. Its slots lie in the memory
// given, which may keep them until it goes itself.
template <typename V>
class NameTable {
 public:
  explicit NameTable(std::pmr::memory_resource* memory) : slots_(memory) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The value under a name that is there.
  const V& at(std::string_view name) const {
    const V* value = find(name);
    if (!value)
      throw std::out_of_range("no " + std::string(name));
    return *value;
  }

  const V* find(std::string_view name) const { return find(name, name_hash(name)); }
  V* find(std::string_view name) { return find(name, name_hash(name)); }
  // With the name's hash as name_hash() gives it.
  const V* find(std::string_view name, std::size_t hash) const {
    const std::size_t i = slot_of(name, hash);
    return i == none ? nullptr : &slots_[i].value;
  }
  V* find(std::string_view name, std::size_t hash) {
    const std::size_t i = slot_of(name, hash);
    return i == none ? nullptr : &slots_[i].value;
  }

  // Room for about this many names without growing.
  void reserve(std::size_t names) {
    std::size_t capacity = std::max<std::size_t>(64, slots_.size());
    while (names * 2 > capacity)
      capacity *= 2;
    if (capacity > slots_.size())
      rehash(capacity);
  }

  // Adds the name with the value, or gives the name the value.
  void insert_or_assign(std::string_view name, V value) {
    insert_or_assign(name, name_hash(name), std::move(value));
  }
  void insert_or_assign(std::string_view name, std::size_t hash, V value) {
    auto [slot, added] = try_emplace(name, hash, value);
    if (!added)
      *slot = std::move(value);
  }

  // The value under the name, and whether it was added (as value) just now.
  std::pair<V*, bool> try_emplace(std::string_view name, V value) {
    return try_emplace(name, name_hash(name), std::move(value));
  }
  std::pair<V*, bool> try_emplace(std::string_view name, std::size_t hash, V value) {
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    std::size_t i = hash & mask();
    for (; slots_[i].hash != 0; i = (i + 1) & mask()) {
      if (slots_[i].hash == hash && slots_[i].name == name)
        return {&slots_[i].value, false};
    }
    slots_[i] = Slot{.name = name, .hash = hash, .value = std::move(value)};
    ++size_;
    return {&slots_[i].value, true};
  }

  void erase(std::string_view name) {
    std::size_t gap = slot_of(name, name_hash(name));
    if (gap == none)
      return;
    slots_[gap].hash = 0;
    --size_;
    // The names after the gap move back into it where their probe would
    // otherwise stop short at it.
    for (std::size_t i = (gap + 1) & mask(); slots_[i].hash != 0; i = (i + 1) & mask()) {
      const std::size_t home = slots_[i].hash & mask();
      // Whether home lies cyclically in (gap, i]: then the name stays.
      const bool stays = gap < i ? (home > gap && home <= i) : (home > gap || home <= i);
      if (!stays) {
        slots_[gap] = std::move(slots_[i]);
        slots_[i].hash = 0;
        gap = i;
      }
    }
  }

  template <typename F>
  void for_each(F&& f) const {
    for (const auto& slot : slots_) {
      if (slot.hash != 0)
        f(slot.name, slot.value);
    }
  }

 private:
  // An empty slot has the hash 0, which no name has.
  struct Slot {
    std::string_view name;
    std::size_t hash = 0;
    V value{};
  };

  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  std::size_t mask() const { return slots_.size() - 1; }

  std::size_t slot_of(std::string_view name, std::size_t hash) const {
    if (slots_.empty())
      return none;
    for (std::size_t i = hash & mask(); slots_[i].hash != 0; i = (i + 1) & mask()) {
      if (slots_[i].hash == hash && slots_[i].name == name)
        return i;
    }
    return none;
  }

  // Twice the slots, at most half of them used.
  void grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }

  void rehash(std::size_t capacity) {
    std::pmr::vector<Slot> old(capacity, slots_.get_allocator());
    old.swap(slots_);
    for (auto& slot : old) {
      if (slot.hash == 0)
        continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].hash != 0)
        i = (i + 1) & mask();
      slots_[i] = std::move(slot);
    }
  }

  std::pmr::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace tevra_installer::tasksel
