#include "check/import_sizes.h"

#include <algorithm>
#include <iterator>

namespace zentrik {

namespace {

// Sorted by name (make_import_sizes.py writes them so; a test checks it).
constexpr ImportSize kImportSizes[] = {
#include "check/import_sizes.inc"
};

}  // namespace

const ImportSize* find_import_size(std::string_view name) {
  const auto it =
      std::lower_bound(std::begin(kImportSizes), std::end(kImportSizes), name,
                       [](const ImportSize& e, std::string_view n) { return e.name < n; });
  return it != std::end(kImportSizes) && it->name == name ? it : nullptr;
}

std::size_t import_size_count() { return std::size(kImportSizes); }

}  // namespace zentrik
