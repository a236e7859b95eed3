// The working copy of the endpoints: addresses at which tracing stops.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace zentrik {

/// Rebuilt from the Endpoints list box before every trace and before a project is saved.
struct EndpointList {
  std::vector<std::uint32_t> addresses;      ///< in list-box order, duplicates kept
  std::unordered_set<std::uint32_t> lookup;  ///< the same addresses, for is_endpoint

  void clear_endpoints() {
    addresses = {};
    lookup = {};
  }
  void append(std::uint32_t address) {
    addresses.push_back(address);
    lookup.insert(address);
  }
  bool contains(std::uint32_t address) const { return lookup.count(address) != 0; }
};

}  // namespace zentrik
