#pragma once

#include <cstddef>
#include <utility>

namespace tevra_installer {

// The number of items of xs for which pred holds, calling pred once per item
// in order.
template <typename Pred, typename Range>
std::size_t count(Pred&& pred, const Range& xs) {
  std::size_t total = 0;
  for (const auto& x : xs) {
    if (pred(x))
      ++total;
  }
  return total;
}

}  // namespace tevra_installer
