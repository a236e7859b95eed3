#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zentrik {

/// Bytes of a stub "JMP EXT_...": E9h and a relocated rel32.
inline constexpr std::uint32_t kBranchStubSize = 5;

/// The long form of a short branch, whose rel32 reaches any target.
struct LongBranch {
  std::vector<std::uint8_t> bytes;  ///< with a zero rel32
  std::uint8_t rel32_offset = 0;    ///< where the rel32 starts in `bytes`
};

/// JMP rel32 for EB, Jcc rel32 for 7x, and for LOOP, LOOPE, LOOPNE and JECXZ, which have no long
/// form, the short branch over a JMP to a JMP rel32 ("Ex 02, EB 05, E9 rel32").
LongBranch long_branch(std::uint8_t opcode);

/// A short branch (8-bit displacement) whose reach the placement checks.
struct ShortBranch {
  std::uint8_t opcode = 0;
  std::uint32_t target = 0;
  /// The target is outside the module: the branch goes to a stub "JMP <target>" instead, and its
  /// reach is checked against the stub.
  bool to_stub = false;
};

/// One line of the code part as the placement sees it.
struct PlacementLine {
  std::uint32_t va = 0;
  std::uint32_t size = 0;  ///< the bytes of the line as written (in its short form)
  /// The instruction's length, more than `size` where the image ends inside it: an address inside
  /// the instruction is reached through the line.
  std::uint32_t length = 0;
  /// Bytes written right after the line's own: the JMP out where the flow runs into code that no
  /// line holds.
  std::uint32_t added = 0;
  bool flow_end = false;  ///< no code runs on from the line into the next
  std::optional<ShortBranch> short_branch;
  /// The target in the module of a near JMP or Jcc that may go as its bytes.
  std::optional<std::uint32_t> near_target;
};

struct PlacementInput {
  std::vector<PlacementLine> lines;  ///< in the order written
  /// The lines stand at their addresses' distances from the first, with the image's bytes
  /// between them, and each stub stands at its target's place before the first line or after the
  /// last where it can.
  bool exact_layout = false;
  /// With the exact layout: whether the image has bytes for every address from `from` up to
  /// `to` (true where `to` is not past `from`); taken as true where not given.
  std::function<bool(std::uint32_t from, std::uint32_t to)> image_bytes;
};

/// A stub "JMP <target>" for the short branches to a target outside the module.
struct BranchStub {
  std::uint32_t target = 0;
  unsigned count = 1;        ///< the how-many-th stub to the target
  std::uint32_t offset = 0;  ///< in the code part
  std::uint32_t va = 0;      ///< with the exact layout: the address it stands at
};

struct PlacedLine {
  std::uint32_t offset = 0;  ///< in the code part
  /// The short branch cannot reach its target where the module puts it: written in its long form.
  bool lengthened = false;
  /// A near branch that an assembler would make short: written as its bytes.
  bool near_as_bytes = false;
  std::optional<std::size_t> stub;       ///< the stub the short branch goes to (in `stubs`)
  std::vector<std::size_t> stubs_after;  ///< stubs written right after the line (in `stubs`)
};

struct BranchPlacement {
  std::vector<PlacedLine> lines;  ///< one for each input line
  std::vector<BranchStub> stubs;
  /// With the exact layout: the stubs before the first line and those from the end of the last
  /// on, ascending by address (in `stubs`).
  std::vector<std::size_t> lead;
  std::vector<std::size_t> tail;
};

/// Places the lines and stubs of the code part. A short branch to outside the module gets a stub:
/// one written after the next line that ends the flow (or the last line), shared by the branches
/// before it; with the exact layout one for each target, at the target's place. A short branch
/// that cannot reach its target where the lines land is lengthened, until none more is (not with
/// the exact layout, where the lines keep their distances). A near branch whose target is near
/// enough for an assembler to make it short is marked to go as its bytes.
BranchPlacement place_branches(const PlacementInput& input);

}  // namespace zentrik
