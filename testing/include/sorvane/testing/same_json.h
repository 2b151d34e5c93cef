#pragma once
// Equality of two JSON trees that also tells the kinds of numbers apart and
// holds members to their order: what two readers of one text must agree on.
#include <cstddef>

#include "sorvane/core/json_read.h"

namespace sorvane {

inline bool same_json_exactly(const OrderedJson& a, const OrderedJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.items().begin(), y = b.items().begin(); x != a.items().end(); ++x, ++y)
      if (x.key() != y.key() || !same_json_exactly(x.value(), y.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json_exactly(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace sorvane
