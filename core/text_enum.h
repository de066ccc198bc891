#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Enumerations whose members are words of a text format: each member has a
// text value, members are listed in declaration order (the order users see
// the words in), and a word is looked up exactly, letter case included.
//
// An enumeration takes part by specialising TextEnumTraits:
//   template <> struct TextEnumTraits<Colour> {
//     static constexpr std::string_view name = "Colour";
//     static constexpr std::array members = {std::pair{Colour::Red, std::string_view("red")}};
//   };
namespace tevra_installer {

template <typename E>
struct TextEnumTraits;

template <typename E>
concept TextEnum = requires {
  TextEnumTraits<E>::name;
  TextEnumTraits<E>::members;
};

// The members in declaration order.
template <TextEnum E>
constexpr auto enum_members() {
  constexpr auto& table = TextEnumTraits<E>::members;
  std::array<E, table.size()> out{};
  for (std::size_t i = 0; i < table.size(); ++i)
    out[i] = table[i].first;
  return out;
}

template <TextEnum E>
constexpr std::string_view value(E member) {
  for (const auto& [m, text] : TextEnumTraits<E>::members) {
    if (m == member)
      return text;
  }
  return {};
}

// The text values in declaration order.
template <TextEnum E>
std::vector<std::string> enum_values() {
  std::vector<std::string> out;
  for (const auto& entry : TextEnumTraits<E>::members)
    out.emplace_back(entry.second);
  return out;
}

template <TextEnum E>
constexpr std::optional<E> find_by_value(std::string_view text) {
  for (const auto& [m, v] : TextEnumTraits<E>::members) {
    if (v == text)
      return m;
  }
  return std::nullopt;
}

// Throws std::invalid_argument for a text that is no member's value.
template <TextEnum E>
E from_value(std::string_view text) {
  if (auto member = find_by_value<E>(text))
    return *member;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid " +
                              std::string(TextEnumTraits<E>::name));
}

}  // namespace tevra_installer
