#pragma once
// The installations a fuzzed game record could belong to: a fixed id, then
// its `host` and every string of its `members`, so that records the input
// names players for are read the way each player's installation reads them.
#include <string>
#include <vector>

#include "sorvane/core/json_read.h"

namespace sorvane::fuzzing {

inline std::vector<std::string> record_owner_ids(const sorvane::OrderedJson& value) {
  std::vector<std::string> ids = {"000000000000000a"};
  if (!value.is_object()) return ids;
  auto host = value.find("host");
  if (host != value.end() && host->is_string()) ids.push_back(host->get<std::string>());
  auto members = value.find("members");
  if (members != value.end() && members->is_array())
    for (const auto& m : *members)
      if (m.is_string()) ids.push_back(m.get<std::string>());
  return ids;
}

}  // namespace sorvane::fuzzing
