// Growing a vector before the change it is for, so that running out of memory leaves the
// container as it was.
#pragma once

#include <vector>

namespace zentrik {

/// Makes room for one more element, growing geometrically.
template <class T>
void reserve_one_more(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 16 ? 16 : v.capacity() * 2);
}

}  // namespace zentrik
