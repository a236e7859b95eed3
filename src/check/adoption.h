// What the evidence of checks changes in the rip when it is adopted: the code that ran outside the
// listing is traced from where the runs entered it, and each data item that the runs read or wrote
// past its end becomes an array that covers what they reached.
#pragma once

#include <cstdint>
#include <vector>

#include "check/check_report.h"
#include "database/workspace.h"

namespace zentrik {

struct AdoptionPlan {
  /// Where the runs entered code that the listing does not hold, ascending: each is traced.
  std::vector<std::uint32_t> trace_from;
  /// A reference's new choice.
  struct Extent {
    std::uint32_t reference = 0;
    std::uint32_t flags = 0;  ///< the choice: the item's element kind, an array covering `bytes`
    std::uint32_t bytes = 0;  ///< from the reference's address to the end of what the runs reached
    bool cut = false;         ///< more than FFFFh elements would be needed: the array stops there
  };
  /// By reference address.
  std::vector<Extent> choices;
  /// A switch table the runs read past: the jump's site (an address), and the entries up to the
  /// last one read.
  struct Table {
    std::uint32_t site = 0;
    std::uint32_t entries = 0;
  };
  std::vector<Table> tables;

  bool empty() const { return trace_from.empty() && choices.empty() && tables.empty(); }
};

/// The plan for the evidence of `reports`. An item keeps its element kind (a string becomes
/// bytes); an ignored or undecided one becomes dwords where address and extent are multiples of
/// four, else bytes. A one-level switch table read past its entries gets the entries up to the last
/// one read; import slots and references traced as code keep their choices; accesses before a
/// reference's address cannot widen it.
AdoptionPlan plan_adoption(const Workspace& ws, const std::vector<CheckReport>& reports);

}  // namespace zentrik
